// inspect FILE: what the package holds and what an update would do with it.
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/probe_session.h"
#include "common/bytes.h"
#include "identify/brand.h"
#include "update/package.h"

namespace tessaly::cli {
namespace {

// layoutOpt is kept so RunInspect can tell whether --layout was given at all, since the default
// layout 0 cannot show that.
struct InspectArgs {
  std::string file;
  int layout = 0;
  std::string model;
  std::string identity;
  CLI::Option* layoutOpt = nullptr;
};

// Printable ASCII is kept and every other byte becomes '.', so a key reads beside its HexString
// form.
std::string KeyText(const VariantKey& key) {
  std::string text;
  for (uint8_t c : key)
    text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
  return text;
}

// The field ends at its first NUL; without a NUL every byte is taken.
std::string BrandFieldText(const ResolvedTrailer& t) {
  std::string text;
  for (uint8_t c : t.brand) {
    if (c == 0)
      break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

// The device state described on the command line.
DeviceState DescribedDevice(const InspectArgs& a) {
  // The model tag goes to params offset 28 for layout 2 and offset 4 above it; layouts 0 and 1 get
  // no tag. At most 4 model characters are copied, e.g. --layout 3 --model AB sets params[4..5].
  // The identity is cut to m_identity's size, and everything else keeps its default.
  DeviceState st;
  st.m_paramLayout = a.layout;
  size_t tagAt = a.layout == 2 ? 28 : (a.layout > 2 ? 4 : 0);
  if (tagAt)
    std::memcpy(st.m_params.data() + tagAt, a.model.data(), std::min<size_t>(4, a.model.size()));
  std::memcpy(st.m_identity.data(), a.identity.data(),
              std::min(a.identity.size(), st.m_identity.size()));
  return st;
}

int RunInspect(Session& s, const InspectArgs& args) {
  DeviceState device;
  std::string deviceFrom = "command line";
  // A probe that fails does not stop inspection: the device stays default and deviceFrom records
  // the reason. The device is disconnected either way.
  if (args.layoutOpt->count() > 0) {
    device = DescribedDevice(args);
  } else {
    ProbeSession probe(s);
    std::string error;
    if (probe.Run(error)) {
      device = probe.state;
      deviceFrom = "connected detector";
    } else {
      deviceFrom = "none (" + error + ")";
    }
    s.Cmd().Disconnect();
  }

  auto source = FileByteSource::Open(args.file);
  if (!source)
    return FailWith("cannot open " + args.file);
  const ConfiguredBrand& brand = configuredBrand();
  // The brand's slot bytes are passed as a string_view of their full size, NULs included.
  PackageCheck check = CheckPackage(
      *source, device,
      std::string_view(reinterpret_cast<const char*>(brand.Slot().data()), brand.Slot().size()));
  // Only kPackageOk goes on; otherwise the message is printed, with its detail in parentheses when
  // there is one.
  if (check.code != kPackageOk)
    return FailWith(check.detail.empty() ? check.message
                                         : check.message + " (" + check.detail + ")");

  const ResolvedTrailer& t = check.trailer;
  VariantKey key = DeviceVariantKey(device);
  // A package can decode (kPackageOk) yet not be accepted for this device; its message is then
  // shown as the verdict.
  const std::string verdict = check.Accepted() ? "accepted" : check.message;
  // Segments 3 to 5 are written after segment 2 and overwrite what reaches into them.
  const std::string warning =
      Segment2ReachesSegment3Region(t)
          ? "segment 2 reaches into segment 3's region (from 0x16000); later segments overwrite it"
          : std::string();
  if (s.Json()) {
    nlohmann::json segments = nlohmann::json::array();
    // Segments are numbered from 1 in the output, while the array index starts at 0.
    for (size_t i = 0; i < kSegmentCount; ++i)
      segments.push_back(
          {{"segment", i + 1}, {"offset", t.segments[i].offset}, {"length", t.segments[i].length}});
    nlohmann::json variants = nlohmann::json::array();
    for (const auto& v : t.variants)
      variants.push_back({{"key", KeyText(v.key)},
                          {"key_hex", HexString(v.key)},
                          {"offset", v.offset},
                          {"length", v.length}});
    nlohmann::json out = {{"file_size", t.fileSize},
                          {"trailer_size", t.size},
                          {"version", t.version},
                          {"brand", BrandFieldText(t)},
                          {"segments", segments},
                          {"variant_table_offset", t.variantTableOffset},
                          {"variant_table_present", t.variantTablePresent},
                          {"variants", variants},
                          {"device", deviceFrom},
                          {"device_key_hex", HexString(key)},
                          {"chosen_variant", t.chosenVariant ? nlohmann::json(*t.chosenVariant)
                                                             : nlohmann::json(nullptr)},
                          {"acceptance", verdict},
                          {"total_bytes", TotalSegmentBytes(t)}};
    if (!warning.empty())
      out["warning"] = warning;
    PrintJson(out);
  } else {
    std::printf("file size:     %llu bytes\n", static_cast<unsigned long long>(t.fileSize));
    std::printf("trailer:       size %u, version %u\n", t.size, t.version);
    std::printf("brand field:   %s\n", BrandFieldText(t).c_str());
    for (size_t i = 0; i < kSegmentCount; ++i)
      std::printf("segment %zu:     offset %llu, length %u%s\n", i + 1,
                  static_cast<unsigned long long>(t.segments[i].offset), t.segments[i].length,
                  t.segments[i].length ? "" : " (absent)");
    std::printf("variant table: %s at %u, %zu entries\n",
                t.variantTablePresent ? "present" : "none", t.variantTableOffset,
                t.variants.size());
    for (size_t i = 0; i < t.variants.size(); ++i)
      std::printf("  [%zu] key \"%s\" (%s) offset %u length %u%s\n", i,
                  KeyText(t.variants[i].key).c_str(), HexString(t.variants[i].key).c_str(),
                  t.variants[i].offset, t.variants[i].length,
                  t.chosenVariant == i ? "  <- chosen" : "");
    // The device's own key is printed in hex so it can be compared with the variant keys listed
    // above.
    std::printf("device:        %s, key %s\n", deviceFrom.c_str(), HexString(key).c_str());
    std::printf("acceptance:    %s\n", verdict.c_str());
    std::printf("total bytes:   %llu\n", static_cast<unsigned long long>(TotalSegmentBytes(t)));
    if (!warning.empty())
      std::printf("warning:       %s\n", warning.c_str());
  }
  return kExitOk;
}

}  // namespace

void RegisterInspectCommand(CLI::App& app, CommandTable& table) {
  auto args = std::make_shared<InspectArgs>();
  auto* inspect = app.add_subcommand("inspect", "Decode a package and check it against a device");
  inspect->add_option("FILE", args->file, "The package file")->required();
  args->layoutOpt = inspect->add_option(
      "--layout", args->layout, "Describe the device instead of probing: its parameter layout");
  // --model and --identity only describe a device together with --layout; CLI11 rejects them on
  // their own.
  inspect->add_option("--model", args->model, "...its model tag (4 characters)")
      ->needs(args->layoutOpt);
  inspect->add_option("--identity", args->identity, "...the text its identity block starts with")
      ->needs(args->layoutOpt);
  table.emplace_back(inspect, [args](Session& s) { return RunInspect(s, *args); });
}

}  // namespace tessaly::cli
