#!/usr/bin/env bash
# Every tracked .cpp and .h file must be exactly as clang-format (with the repository's
# .clang-format) leaves it. Lists the files that are not and fails; `clang-format -i
# FILE` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is missing: run scripts/setup.sh --deps-only" >&2
  exit 2
fi

unformatted=()
while IFS= read -r -d '' file; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files -z -- '*.cpp' '*.h')

if ((${#unformatted[@]})); then
  echo "check-format: ${#unformatted[@]} file(s) differ from clang-format's output:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: every tracked .cpp and .h file is formatted ($(clang-format --version))"
