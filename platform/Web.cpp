#include "platform/Web.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <strings.h>

namespace platform::web {
namespace {

// The longest a request sleeps before it looks at its stop request again; a stop
// also wakes it at once.
constexpr int pollSliceMs = 1000;
constexpr long maxRedirects = 5;

// A request stopped while its host name is being resolved leaves libcurl's resolver
// thread running detached until the lookup returns. libcurl therefore stays loaded
// even after the module that uses it is unloaded.
void keepCurlLoaded() {
  Dl_info library{};
  if (dladdr(reinterpret_cast<const void*>(&curl_easy_init), &library) && library.dli_fname) {
    dlopen(library.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    keepCurlLoaded();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderDeleter {
  void operator()(curl_slist* headers) const { curl_slist_free_all(headers); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct Download {
  std::string body;
  std::size_t maxBytes = 0;
};

std::size_t appendChunk(char* data, std::size_t size, std::size_t count, void* context) {
  auto* download = static_cast<Download*>(context);
  const std::size_t bytes = size * count;
  if (bytes > download->maxBytes - download->body.size()) {
    return 0; // over the cap: libcurl ends the transfer with an error
  }
  download->body.append(data, bytes);
  return bytes;
}

void configure(CURL* easy, const WebRequest& request, Download& download, curl_slist* headers) {
  curl_easy_setopt(easy, CURLOPT_URL, request.address.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, maxRedirects);
  // Signals belong to the host; libcurl must not use them on our thread.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.totalTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.maxBytes));
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendChunk);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &download);
  if (headers) {
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  }
}

curl_slist* noCacheHeaders() {
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  return curl_slist_append(headers, "Pragma: no-cache");
}

// Runs the transfer until it ends or `stop` is requested; true when it succeeded.
bool perform(CURLM* multi, std::stop_token stop) {
  const std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
  int running = 1;
  while (!stop.stop_requested()) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      return false;
    }
    if (running == 0) {
      int queued = 0;
      const CURLMsg* message = curl_multi_info_read(multi, &queued);
      return message && message->msg == CURLMSG_DONE && message->data.result == CURLE_OK;
    }
    if (curl_multi_poll(multi, nullptr, 0, pollSliceMs, nullptr) != CURLM_OK) {
      return false;
    }
  }
  return false;
}

bool startsWithWebScheme(std::string_view address) {
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (address.size() >= scheme.size() && strncasecmp(address.data(), scheme.data(), scheme.size()) == 0) {
      return true;
    }
  }
  return false;
}

bool hasOnlyVisibleCharacters(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) {
      return false;
    }
  }
  return true;
}

} // namespace

std::optional<std::string> readWebDocument(const WebRequest& request, std::stop_token stop) {
  if (request.address.empty() || !hasOnlyVisibleCharacters(request.address)) {
    return std::nullopt;
  }
  initialiseCurl();
  const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  const std::unique_ptr<curl_slist, HeaderDeleter> headers(request.noCache ? noCacheHeaders() : nullptr);
  if (!easy || !multi) {
    return std::nullopt;
  }
  Download download{.body = {}, .maxBytes = request.limits.maxBytes};
  configure(easy.get(), request, download, headers.get());
  curl_multi_add_handle(multi.get(), easy.get());
  const bool succeeded = perform(multi.get(), stop);
  curl_multi_remove_handle(multi.get(), easy.get());
  if (!succeeded) {
    return std::nullopt;
  }
  return std::move(download.body);
}

bool isWebAddress(std::string_view address) {
  if (!startsWithWebScheme(address) || !hasOnlyVisibleCharacters(address)) {
    return false;
  }
  initialiseCurl();
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  const std::string text(address);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return false;
  }
  const bool hasHost = host && *host;
  curl_free(host);
  return hasHost;
}

} // namespace platform::web
