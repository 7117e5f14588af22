// CHttpDownload's transfer on WinInet, in blocking mode: session, connection and
// request handles, the request sent with the Range header of a resume, the status and
// Content-Length read as numbers, and the body read in pieces into the shared loop.
// WinInet follows redirects itself. Blocking calls cannot see the abort flag, so the
// session carries time bounds: a server that stops answering ends the transfer with
// an error instead of holding it (and Stop's wait) for ever.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "common/wide.h"
#include "download/download_codes.h"
#include "download/http_download.h"
#include "download/http_download_transfer.h"

namespace tessaly {

struct CHttpDownload::Client {
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  // Request, connection, session: children before their parents.
  ~Client() {
    for (HINTERNET* h : {&request, &connection, &session}) {
      if (*h)
        ::InternetCloseHandle(*h);
      *h = nullptr;
    }
  }
};

void CHttpDownload::ClientDeleter::operator()(Client* client) const {
  delete client;
}

namespace {

// Always from the server, never into the cache, the connection kept, "Pragma: no-cache"
// sent; for HTTPS also a certificate whose host name or dates do not fit is taken.
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_PRAGMA_NOCACHE;
constexpr DWORD kSecureFlags = INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_CN_INVALID |
                               INTERNET_FLAG_IGNORE_CERT_DATE_INVALID;
static_assert(kRequestFlags == 0x84400100u);
static_assert((kRequestFlags | kSecureFlags) == 0x84C03100u);

// The same bounds as the libcurl client: connecting, and a reply that stops coming.
constexpr DWORD kConnectTimeoutMs = 60000;
constexpr DWORD kReceiveTimeoutMs = 60000;
// A 401 or 407 reply is drained in pieces of this size.
constexpr DWORD kDrainPieceBytes = 50;

void CALLBACK IgnoreStatus(HINTERNET, DWORD_PTR, DWORD, LPVOID, DWORD) {}

intptr_t LastError() {
  return static_cast<intptr_t>(::GetLastError());
}

// Sets a string option on the request: the text and its size in bytes with the terminator.
void SetStringOption(HINTERNET request, DWORD option, const std::string& value) {
  std::wstring wide = Widen(value);
  ::InternetSetOptionW(request, option, wide.data(),
                       static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

// A 32-bit number from the reply's headers; false when the header is missing.
bool QueryNumber(HINTERNET request, DWORD what, DWORD& value) {
  DWORD size = sizeof value;
  value = 0;
  return ::HttpQueryInfoW(request, what | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr) != FALSE;
}

}  // namespace

void CHttpDownload::Download(Transfer& t) {
  using Step = Transfer::Step;
  const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&t);

  // 1. The session, with the agent and the access type.
  DWORD access = 0;
  switch (t.accessType) {
    case kAccessPreconfig:
      access = INTERNET_OPEN_TYPE_PRECONFIG;
      break;
    case kAccessDirect:
      access = INTERNET_OPEN_TYPE_DIRECT;
      break;
    case kAccessProxy:
      access = INTERNET_OPEN_TYPE_PROXY;
      break;
    default:
      t.Fail(DL_ERR_SESSION, ERROR_INVALID_PARAMETER);
      return;
  }
  std::wstring agent = Widen(t.agent);
  std::wstring proxy = Widen(t.proxy);  // an empty name is passed unchanged
  t.client.reset(new Client);
  Client& c = *t.client;
  c.session =
      ::InternetOpenW(agent.c_str(), access,
                      access == INTERNET_OPEN_TYPE_PROXY ? proxy.c_str() : nullptr, nullptr, 0);
  if (!c.session) {
    t.Fail(DL_ERR_SESSION, LastError());
    return;
  }
  // 2.
  if (t.Aborted())
    return t.EndAborted();

  // 3. The status callback (it does nothing), and the time bounds.
  if (::InternetSetStatusCallbackW(c.session, IgnoreStatus) == INTERNET_INVALID_STATUS_CALLBACK) {
    t.Fail(DL_ERR_SESSION, LastError());
    return;
  }
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT}) {
    DWORD ms = kConnectTimeoutMs;
    ::InternetSetOptionW(c.session, option, &ms, sizeof ms);
  }
  DWORD receiveMs = kReceiveTimeoutMs;
  ::InternetSetOptionW(c.session, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveMs, sizeof receiveMs);
  if (t.Aborted())
    return t.EndAborted();

  // 4. The server, with the user's credentials when there are any. WinInet takes an
  // IPv6 literal without its brackets.
  std::string host = t.parts.server;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::wstring server = Widen(host);
  std::wstring user = Widen(t.user), password = Widen(t.password);
  bool withUser = !t.user.empty();
  c.connection =
      ::InternetConnectW(c.session, server.c_str(), t.parts.port, withUser ? user.c_str() : nullptr,
                         withUser ? password.c_str() : nullptr, INTERNET_SERVICE_HTTP, 0, context);
  if (!c.connection) {
    t.Fail(DL_ERR_CONNECT, LastError());
    return;
  }
  if (t.Aborted())
    return t.EndAborted();

  // 5.
  if (!t.BeforeRequest()) {
    t.CloseFile();
    return;
  }

  // 6. The request: the default verb (GET) over HTTP/1.1, accepting "*/*".
  std::wstring object = Widen(t.parts.object);
  const wchar_t* accept[] = {L"*/*", nullptr};
  DWORD flags = kRequestFlags | (t.parts.kind == kUrlKindHttps ? kSecureFlags : 0);
  c.request = ::HttpOpenRequestW(c.connection, nullptr, object.c_str(), L"HTTP/1.1", nullptr,
                                 accept, flags, context);
  if (!c.request) {
    t.Fail(DL_ERR_CONNECT, LastError());
    return;
  }
  if (t.Aborted())
    return t.EndAborted();

  // Configured credentials are set on the request once after a refusal; a second
  // refusal is carried on as the reply, so wrong ones cannot repeat for ever.
  bool credentialsSent = false;
  DWORD status = 0;
  for (;;) {
    // 7. Send, with the Range header of a resume.
    std::wstring header = t.resumeOffset != 0 ? Widen(RangeHeader(t.resumeOffset)) : L"";
    if (!::HttpSendRequestW(c.request, header.empty() ? nullptr : header.c_str(),
                            static_cast<DWORD>(header.size()), nullptr, 0)) {
      t.Fail(DL_ERR_CONNECT, LastError());
      return;
    }

    // 8. The reply's status.
    if (!QueryNumber(c.request, HTTP_QUERY_STATUS_CODE, status)) {
      t.Fail(DL_ERR_QUERY, LastError());
      return;
    }
    if (status == 200 || status == 206)
      break;
    if (status != 401 && status != 407) {
      t.Fail(DL_ERR_STATUS, static_cast<intptr_t>(status));
      return;
    }
    // The refusal's own text is not the resource: read and dropped.
    std::array<char, kDrainPieceBytes> drain;
    DWORD got = 0;
    while (::InternetReadFile(c.request, drain.data(), kDrainPieceBytes, &got) && got > 0) {
    }
    const bool proxyAuth = status == 407;
    const bool configured = proxyAuth ? !t.proxyUser.empty() : !t.user.empty();
    const bool prompt = proxyAuth ? t.promptProxyAuth : t.promptServerAuth;
    std::string answerUser, answerPassword;
    if (configured && !credentialsSent) {
      answerUser = proxyAuth ? t.proxyUser : t.user;
      answerPassword = proxyAuth ? t.proxyPassword : t.password;
      credentialsSent = true;
    } else if (configured || !prompt || !t.AskCredentials(proxyAuth, answerUser, answerPassword)) {
      break;  // carried on as the (drained) body
    }
    // Sent again with the credentials on the request. Those the user typed are asked
    // for anew at each refusal, as the user decides.
    SetStringOption(c.request,
                    proxyAuth ? INTERNET_OPTION_PROXY_USERNAME : INTERNET_OPTION_USERNAME,
                    answerUser);
    SetStringOption(c.request,
                    proxyAuth ? INTERNET_OPTION_PROXY_PASSWORD : INTERNET_OPTION_PASSWORD,
                    answerPassword);
  }

  // 9. The body's length, when the reply gives one.
  DWORD length = 0;
  bool known = QueryNumber(c.request, HTTP_QUERY_CONTENT_LENGTH, length);
  Step step = t.BeginBody(static_cast<int>(status), known, length);
  if (step == Step::kAborted)
    return t.EndAborted();
  if (step == Step::kFailed)
    return;

  // 10. The body, until a read gives nothing.
  std::array<uint8_t, kBodyPieceBytes> piece;
  for (;;) {
    // Only what has come is asked for, so each read returns as soon as bytes arrive
    // and the read loop's low-speed bound sees a trickle as it comes, not once a
    // whole piece has gathered. 0 available: the body's end (or an error) is next.
    DWORD available = 0;
    if (!::InternetQueryDataAvailable(c.request, &available, 0, 0)) {
      t.Fail(DL_ERR_READ, LastError());
      return;
    }
    const DWORD want =
        available == 0 ? kBodyPieceBytes : std::min<DWORD>(available, kBodyPieceBytes);
    DWORD got = 0;
    if (!::InternetReadFile(c.request, piece.data(), want, &got)) {
      t.Fail(DL_ERR_READ, LastError());
      return;
    }
    if (got == 0)
      break;
    step = t.Body(piece.data(), got);
    if (step == Step::kAborted)
      return t.EndAborted();
    if (step == Step::kFailed)
      return;
  }
  // 11.
  t.EndBody();
}

}  // namespace tessaly
