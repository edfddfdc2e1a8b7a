#pragma once
// Fetches single, self-contained assets (a lexicon, a vocabulary, a voice pack) that are not whole
// model repositories. A caller describes the asset once and calls ensure(), which returns its
// local location. No authorization, no retries: callers that need retries wrap ensure().
//
// A successful answer that is empty or an HTML page (by content type or by its first bytes) is
// refused with Error::invalidResponse and nothing is stored. The default writer and mover replace
// the destination with one rename in its own folder, so a reader sees the old or the new asset,
// never a partial one.
//
// Writers and movers may be called from any thread. Two ensure() calls for one destination are
// not coordinated; callers that could race on one destination serialise their calls.

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <variant>

#include "platform/net/Session.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand::models::AssetDownloader {

// Stores a body held in memory at the destination.
using DataWriter = std::function<void(const std::string& data, const std::filesystem::path& destination)>;
// Puts a downloaded temporary file in place at the destination.
using FileMover = std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

// How the body travels: through memory to a writer, or through a temporary file (created in the
// destination's folder) to a mover.
struct TransferMode {
  std::variant<DataWriter, FileMover> value;
  static TransferMode data(DataWriter writer) { return {std::move(writer)}; }
  static TransferMode file(FileMover mover) { return {std::move(mover)}; }
};

// Writes the bytes to a temporary file beside the destination and renames it over the destination.
void defaultDataWriter(const std::string& data, const std::filesystem::path& destination);
// Renames the temporary file over the destination (copying it beside the destination first when
// it lies on another file system); the old destination is replaced, never deleted first.
void defaultFileMover(const std::filesystem::path& temporary, const std::filesystem::path& destination);

struct Descriptor {
  std::string description;  // human-readable name, used in log lines and errors
  std::string remoteURL;
  std::filesystem::path destinationURL;
  bool skipIfExists = false;  // an existing file is accepted without any network access
  TransferMode transferMode = TransferMode::data(defaultDataWriter);
};

enum class AssetDownloaderErrorKind { invalidResponse };

class Error : public ErrorFamily<AssetDownloaderErrorKind> {
 public:
  // "Unexpected response (status <code>) while downloading <description>"; -1 when the answer
  // was not an HTTP response.
  static Error invalidResponse(std::string description, long statusCode);
  const std::string& assetDescription() const noexcept { return assetDescription_; }
  long statusCode() const noexcept { return statusCode_; }
  std::string textForm() const override;

 private:
  Error(std::string description, std::string assetDescription, long statusCode);
  std::string assetDescription_;
  long statusCode_;
};

// Makes sure the asset is at its destination and returns the destination. Throws the session's
// platform::URLError, Error::invalidResponse, or the file system's error of the writer or mover.
std::filesystem::path ensure(const Descriptor& descriptor, platform::net::Session& session, const AppLogger& logger,
                             std::stop_token stop = {});

// The body of `url` (any 2xx answer, even an empty one); Error::invalidResponse otherwise.
std::string fetchData(const std::string& url, const std::string& description, platform::net::Session& session,
                      const AppLogger& logger, std::stop_token stop = {});

}  // namespace vocastrand::models::AssetDownloader
