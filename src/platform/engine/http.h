#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace plexo::engine {

// Single-valued header map: one value per name.
using HeaderMap = std::map<std::string, std::string>;
// All header name/value pairs in order, repeated names included.
using HeaderMultimap = std::vector<std::pair<std::string, std::string>>;

// Request flag bits, by the names the engine publishes them under.
namespace request_flag {
inline constexpr int kNone = 0;
inline constexpr int kSkipCache = 1 << 0;
inline constexpr int kAllowCachedCredentials = 1 << 1;
inline constexpr int kAllowCookies = 1 << 2;
inline constexpr int kReportUploadProgress = 1 << 3;
inline constexpr int kReportLoadTiming = 1 << 4;
inline constexpr int kReportRawHeaders = 1 << 5;
inline constexpr int kNoDownloadData = 1 << 6;
inline constexpr int kNoRetryOn5xx = 1 << 7;
}  // namespace request_flag

// The flag table as the engine publishes it: name -> bit.
const std::map<std::string, int>& RequestFlagTable();

// The browser's request. The shell re-issues this very object, changed only in
// its flags and headers.
class Request {
 public:
  Request() = default;
  Request(std::string method, std::string url, HeaderMap headers, std::string postData = {})
      : method_(std::move(method)),
        url_(std::move(url)),
        headers_(std::move(headers)),
        postData_(std::move(postData)) {}

  [[nodiscard]] const std::string& GetMethod() const { return method_; }
  [[nodiscard]] const std::string& GetUrl() const { return url_; }
  [[nodiscard]] int GetFlags() const { return flags_; }
  void SetFlags(int flags) { flags_ = flags; }
  [[nodiscard]] HeaderMap GetHeaderMap() const { return headers_; }
  void SetHeaderMap(HeaderMap headers) { headers_ = std::move(headers); }
  [[nodiscard]] const std::string& GetPostData() const { return postData_; }

 private:
  std::string method_ = "GET";
  std::string url_;
  HeaderMap headers_;
  std::string postData_;
  int flags_ = request_flag::kNone;
};

// A response: the browser's one that the shell fills, or a web request's.
class Response {
 public:
  [[nodiscard]] int GetStatus() const { return status_; }
  void SetStatus(int status) { status_ = status; }
  [[nodiscard]] const std::string& GetStatusText() const { return statusText_; }
  void SetStatusText(std::string text) { statusText_ = std::move(text); }
  [[nodiscard]] const std::string& GetMimeType() const { return mimeType_; }
  void SetMimeType(std::string mimeType) { mimeType_ = std::move(mimeType); }
  [[nodiscard]] const HeaderMultimap& GetHeaderMultimap() const { return headers_; }
  void SetHeaderMultimap(HeaderMultimap headers) { headers_ = std::move(headers); }
  // Single-valued view: the first value of each name, names as received.
  [[nodiscard]] HeaderMap GetHeaderMap() const;

 private:
  int status_ = 0;
  std::string statusText_;
  std::string mimeType_;
  HeaderMultimap headers_;
};

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
};

}  // namespace plexo::engine
