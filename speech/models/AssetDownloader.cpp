/*
 * Downloads one asset to a destination, or fetches a body straight into memory. ensure() returns
 * early for an accepted existing file; otherwise it creates the folder, requests the asset and
 * checks the answer before the writer or mover touches the destination. The descriptor's transfer
 * mode decides whether the body passes through memory or a temporary file. fetchData shares only
 * the status check.
 */
#include "speech/models/AssetDownloader.hpp"

#include <cctype>

#include "speech/models/FileSystem.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/URLText.hpp"

namespace vocastrand::models::AssetDownloader {
namespace {

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// The value is lower-cased and searched rather than compared, so "Text/HTML; charset=utf-8" counts
// too.
bool hasHTMLContentType(const platform::net::HTTPResponse& response) {
  auto type = response.value("Content-Type").value_or("");
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type.find("text/html") != std::string::npos;
}

// Used while another error is about to be thrown, so a failed removal must not replace that error.
void removeIgnoringErrors(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace

Error::Error(std::string description, std::string assetDescription, long statusCode)
    : ErrorFamily(Kind::invalidResponse, std::move(description)),
      assetDescription_(std::move(assetDescription)),
      statusCode_(statusCode) {}

Error Error::invalidResponse(std::string description, long statusCode) {
  // The message is built before description is moved into the error on the next line.
  std::string text = "Unexpected response (status " + std::to_string(statusCode) + ") while downloading " + description;
  return Error(std::move(text), std::move(description), statusCode);
}

std::string Error::textForm() const {
  return TextForm("invalidResponse").field("description", assetDescription_).number("statusCode", statusCode_).str();
}

void defaultDataWriter(const std::string& data, const std::filesystem::path& destination) {
  writeFileAtomically(destination, data);
}

void defaultFileMover(const std::filesystem::path& temporary, const std::filesystem::path& destination) {
  replaceFileAtomically(temporary, destination);
}

std::filesystem::path ensure(const Descriptor& descriptor, platform::net::Session& session, const AppLogger& logger,
                             std::stop_token stop) {
  const auto& destination = descriptor.destinationURL;
  // Only existence is tested, not content, so whatever lies at the path is accepted. Without
  // skipIfExists the asset is downloaded again and replaced.
  if (descriptor.skipIfExists && std::filesystem::exists(destination)) return destination;
  const auto folder = destination.parent_path();
  // A bare file name has an empty parent path, which names no folder to create.
  if (!folder.empty()) std::filesystem::create_directories(folder);

  logger.info("Downloading " + descriptor.description + "\u2026");
  platform::net::Request request(descriptor.remoteURL);
  if (const auto* writer = std::get_if<DataWriter>(&descriptor.transferMode.value)) {
    auto result = session.data(request, stop);
    const long status = result.response.statusCode;
    // An empty body or an HTML page is a hub error page, never the asset.
    if (!isSuccess(status) || result.body.empty() || hasHTMLContentType(result.response) ||
        HFClient::looksLikeHTML(result.body)) {
      throw Error::invalidResponse(descriptor.description, status);
    }
    (*writer)(result.body, destination);
  } else {
    const auto& mover = std::get<FileMover>(descriptor.transferMode.value);
    // Downloading into the destination's own folder lets the mover finish with a rename on one
    // file system; "." stands for the empty parent.
    auto result = session.download(request, folder.empty() ? std::filesystem::path(".") : folder, stop);
    const long status = result.response.statusCode;
    // The first 512 bytes are enough to spot an empty file or an HTML page without loading a large
    // asset. A prefix that cannot be read counts as empty and is refused.
    const auto head = readFilePrefix(result.file, 512).value_or("");
    if (!isSuccess(status) || head.empty() || hasHTMLContentType(result.response) || HFClient::looksLikeHTML(head)) {
      removeIgnoringErrors(result.file);
      throw Error::invalidResponse(descriptor.description, status);
    }
    // If the mover throws, the temporary file would be left beside the destination, so it is
    // removed and the same exception passed on.
    try {
      mover(result.file, destination);
    } catch (...) {
      removeIgnoringErrors(result.file);
      throw;
    }
  }
  logger.info("Cached " + descriptor.description + " at " + destination.string());
  return destination;
}

// Unlike ensure(), this does not inspect the body, so an HTML page sent with status 200 is
// returned as data. The password is masked only in the log line; the request uses the full URL.
std::string fetchData(const std::string& url, const std::string& description, platform::net::Session& session,
                      const AppLogger& logger, std::stop_token stop) {
  logger.debug("Fetching " + description + " from " + URLText::maskingPassword(url));
  auto result = session.data(platform::net::Request(url), stop);
  if (!isSuccess(result.response.statusCode)) throw Error::invalidResponse(description, result.response.statusCode);
  return std::move(result.body);
}

}  // namespace vocastrand::models::AssetDownloader
