// CHttpDownload's transfer on libcurl. One easy handle stands for the session, the
// connection and the request; libcurl connects, sends and reads the reply inside
// curl_easy_perform, so the reply's status is judged when its body begins (or when
// the transfer ends without a body), and the body reaches the shared read loop from
// the write callback. The progress callback sees the abort flag even while nothing
// arrives, so an abort ends a stalled transfer as well.
#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "download/download_codes.h"
#include "download/http_download.h"
#include "download/http_download_transfer.h"

namespace tessaly {

struct CHttpDownload::Client {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ~Client() {
    if (headers)
      curl_slist_free_all(headers);
    if (easy)
      curl_easy_cleanup(easy);
  }
};

void CHttpDownload::ClientDeleter::operator()(Client* client) const {
  delete client;
}

namespace {

// A transfer that cannot connect within this bound ends with an error instead of
// hanging; one that trickles meets the low-speed bound.
constexpr long kConnectTimeoutS = 60;
constexpr long kMaxRedirects = 10;
constexpr long kReceiveBufferBytes = 512 * 1024;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the reply is while curl_easy_perform runs.
enum class Phase {
  kHeaders,  // no body byte of the final reply yet
  kBody,     // a 200 or 206 body is being read
  kDrain,    // a 401 or 407 reply, read and dropped
  kEnded,    // the transfer ended inside a callback (completion posted or to post)
};

struct Reply {
  CHttpDownload::Transfer& t;
  CURL* easy;
  Phase phase = Phase::kHeaders;
  CHttpDownload::Transfer::Step endStep = CHttpDownload::Transfer::Step::kGoOn;
  long status = 0;
};

// The system's error code of a failed call: the OS's when libcurl saw one, else
// libcurl's own code.
intptr_t ErrorDetail(CURL* easy, CURLcode rc) {
  long osErrno = 0;
  if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno != 0)
    return osErrno;
  return rc;
}

// Judges the final reply's status; the step after it. Called once per reply.
void Judge(Reply& r) {
  using Step = CHttpDownload::Transfer::Step;
  if (curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &r.status) != CURLE_OK) {
    r.t.Fail(DL_ERR_QUERY, EIO);
    r.phase = Phase::kEnded;
    r.endStep = Step::kFailed;
    return;
  }
  if (r.status == 200 || r.status == 206) {
    curl_off_t length = -1;
    curl_easy_getinfo(r.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    Step step = r.t.BeginBody(static_cast<int>(r.status), length >= 0,
                              length >= 0 ? static_cast<uint64_t>(length) : 0);
    if (step == Step::kGoOn) {
      r.phase = Phase::kBody;
    } else {
      r.phase = Phase::kEnded;
      r.endStep = step;
    }
  } else if (r.status == 401 || r.status == 407) {
    r.phase = Phase::kDrain;
  } else {
    r.t.Fail(DL_ERR_STATUS, r.status);
    r.phase = Phase::kEnded;
    r.endStep = Step::kFailed;
  }
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Reply& r = *static_cast<Reply*>(user);
  size_t bytes = size * count;
  // Each reply (a redirect, an authentication round) starts with its status line.
  if (bytes >= 5 && std::memcmp(data, "HTTP/", 5) == 0 &&
      (r.phase == Phase::kHeaders || r.phase == Phase::kDrain))
    r.phase = Phase::kHeaders;
  return bytes;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  using Step = CHttpDownload::Transfer::Step;
  Reply& r = *static_cast<Reply*>(user);
  size_t bytes = size * count;
  if (r.phase == Phase::kHeaders) {
    long status = 0;
    curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &status);
    // The body of a redirect that libcurl follows is not the resource.
    if (status >= 300 && status < 400)
      return bytes;
    Judge(r);
  }
  switch (r.phase) {
    case Phase::kBody: {
      Step step = r.t.Body(reinterpret_cast<const uint8_t*>(data), bytes);
      if (step == Step::kGoOn)
        return bytes;
      r.phase = Phase::kEnded;
      r.endStep = step;
      return CURL_WRITEFUNC_ERROR;
    }
    case Phase::kDrain:
      return bytes;
    default:
      return CURL_WRITEFUNC_ERROR;
  }
}

int OnXferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Reply*>(user)->t.Aborted() ? 1 : 0;
}

}  // namespace

void CHttpDownload::Download(Transfer& t) {
  using Step = Transfer::Step;
  InitCurlOnce();

  // 1. The session, with the agent and the access type.
  if (t.accessType != kAccessPreconfig && t.accessType != kAccessDirect &&
      t.accessType != kAccessProxy) {
    t.Fail(DL_ERR_SESSION, EINVAL);
    return;
  }
  t.client.reset(new Client);
  CURL* easy = t.client->easy = curl_easy_init();
  if (!easy) {
    t.Fail(DL_ERR_SESSION, ENOMEM);
    return;
  }
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK)
      rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, t.agent.c_str());
  if (t.accessType == kAccessDirect) {
    set(CURLOPT_PROXY, "");  // also no proxy from the environment
  } else if (t.accessType == kAccessProxy) {
    set(CURLOPT_PROXY, t.proxy.c_str());
    set(CURLOPT_NOPROXY, "");  // no bypass list
  }                            // preconfigured: the environment's http_proxy, https_proxy, no_proxy
  if (rc != CURLE_OK) {
    t.Fail(DL_ERR_SESSION, rc);
    return;
  }
  // 2.
  if (t.Aborted())
    return t.EndAborted();

  // 3. The callbacks.
  Reply reply{t, easy};
  set(CURLOPT_HEADERFUNCTION, OnHeader);
  set(CURLOPT_HEADERDATA, &reply);
  set(CURLOPT_WRITEFUNCTION, OnWrite);
  // Larger receive reads on a fast link; the body still reaches the loop in pieces.
  set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  set(CURLOPT_WRITEDATA, &reply);
  set(CURLOPT_XFERINFOFUNCTION, OnXferInfo);
  set(CURLOPT_XFERINFODATA, &reply);
  set(CURLOPT_NOPROGRESS, 0L);
  if (rc != CURLE_OK) {
    t.Fail(DL_ERR_SESSION, rc);
    return;
  }
  if (t.Aborted())
    return t.EndAborted();

  // 4. The server and its credentials.
  set(CURLOPT_URL, t.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (!t.user.empty()) {
    set(CURLOPT_USERNAME, t.user.c_str());
    set(CURLOPT_PASSWORD, t.password.c_str());
  }
  if (!t.proxyUser.empty()) {
    set(CURLOPT_PROXYUSERNAME, t.proxyUser.c_str());
    set(CURLOPT_PROXYPASSWORD, t.proxyPassword.c_str());
  }
  set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  // libcurl's own measure of the low-speed bound also runs while nothing arrives at
  // all, and before the body; the read loop measures the body itself.
  if (t.lowSpeed.seconds != 0) {
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(t.lowSpeed.bytesPerSecond));
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.lowSpeed.seconds));
  }
  if (rc != CURLE_OK) {
    t.Fail(DL_ERR_CONNECT, rc);
    return;
  }
  if (t.Aborted())
    return t.EndAborted();

  // 5.
  if (!t.BeforeRequest()) {
    t.CloseFile();
    return;
  }

  // 6. The request: GET over HTTP/1.1, "*/*", always from the server, never cached.
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  if (t.parts.kind == kUrlKindHttps) {
    // The certificate is taken even when its host name does not fit. Its dates and
    // its chain are still checked: libcurl cannot pass over the dates alone.
    set(CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (rc != CURLE_OK) {
    t.Fail(DL_ERR_CONNECT, rc);
    return;
  }
  if (t.Aborted())
    return t.EndAborted();

  for (;;) {
    // 7. Send, with the Range header of a resume (libcurl adds the line end itself).
    if (t.client->headers) {
      curl_slist_free_all(t.client->headers);
      t.client->headers = nullptr;
    }
    curl_slist* headers = nullptr;
    for (const char* line : {"Accept: */*", "Pragma: no-cache", "Cache-Control: no-cache"})
      headers = curl_slist_append(headers, line);
    if (t.resumeOffset != 0) {
      std::string range = RangeHeader(t.resumeOffset);
      range.resize(range.size() - 2);
      headers = curl_slist_append(headers, range.c_str());
    }
    t.client->headers = headers;
    set(CURLOPT_HTTPHEADER, headers);
    if (rc != CURLE_OK || !headers) {
      t.Fail(DL_ERR_CONNECT, rc != CURLE_OK ? static_cast<intptr_t>(rc) : ENOMEM);
      return;
    }
    reply.phase = Phase::kHeaders;
    CURLcode performed = curl_easy_perform(easy);

    // 8. The reply's status, and the body's end.
    if (reply.phase == Phase::kEnded) {
      if (reply.endStep == Step::kAborted)
        t.EndAborted();
      return;  // a failure has been posted
    }
    if (performed == CURLE_ABORTED_BY_CALLBACK || t.Aborted())
      return t.EndAborted();
    if (performed != CURLE_OK && reply.phase == Phase::kHeaders) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (status == 0) {
        // Nothing came back: connecting or sending failed, or a connected server
        // trickled below the low-speed bound, which counts as a failed read.
        curl_off_t connected = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
        bool slow = performed == CURLE_OPERATION_TIMEDOUT && connected > 0;
        t.Fail(slow ? DL_ERR_READ : DL_ERR_CONNECT, ErrorDetail(easy, performed));
        return;
      }
    }
    if (reply.phase == Phase::kHeaders) {
      Judge(reply);  // the reply had no body
      if (reply.phase == Phase::kEnded) {
        if (reply.endStep == Step::kAborted)
          t.EndAborted();
        return;
      }
    }
    if (reply.phase == Phase::kBody) {
      if (performed != CURLE_OK) {
        t.Fail(DL_ERR_READ, ErrorDetail(easy, performed));
        return;
      }
      return t.EndBody();
    }

    // A 401 or 407 reply, drained.
    bool proxyAuth = reply.status == 407;
    bool configured = proxyAuth ? !t.proxyUser.empty() : !t.user.empty();
    bool prompt = proxyAuth ? t.promptProxyAuth : t.promptServerAuth;
    std::string user, password;
    if (!configured && prompt && t.AskCredentials(proxyAuth, user, password)) {
      (proxyAuth ? t.proxyUser : t.user) = user;
      (proxyAuth ? t.proxyPassword : t.password) = password;
      set(proxyAuth ? CURLOPT_PROXYUSERNAME : CURLOPT_USERNAME,
          (proxyAuth ? t.proxyUser : t.user).c_str());
      set(proxyAuth ? CURLOPT_PROXYPASSWORD : CURLOPT_PASSWORD,
          (proxyAuth ? t.proxyPassword : t.password).c_str());
      continue;  // sent again with the new credentials
    }
    // Not answered by a new request: carried on as the (already drained) body. With
    // credentials configured they went with the request; it is not sent again, so
    // wrong ones cannot repeat forever.
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    Step step = t.BeginBody(static_cast<int>(reply.status), length >= 0,
                            length >= 0 ? static_cast<uint64_t>(length) : 0);
    if (step == Step::kAborted)
      return t.EndAborted();
    if (step == Step::kFailed)
      return;
    return t.EndBody();
  }
}

}  // namespace tessaly
