#include "storage/settings/json_store.hpp"

#include "base/common/files.hpp"

#include <fmt/format.h>
#include "base/log/log.hpp"

#include <chrono>
#include <ctime>
#include <algorithm>
#include <map>

namespace velmora {

namespace {

std::mutex& registry_mu() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, std::shared_ptr<JsonStoreFile>>& registry() {
  static std::map<std::string, std::shared_ptr<JsonStoreFile>> m;
  return m;
}

std::string stamp_now() {
  auto now = std::chrono::system_clock::now();
  auto t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return fmt::format("{}{:03}Z", buf, ms);
}

}  // namespace

std::expected<std::filesystem::path, std::string> keep_unreadable_copy(const std::filesystem::path& path,
                                                                       std::string_view content) {
  const std::string prefix = path.filename().string() + ".unreadable-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    std::error_code size_ec;
    if (it->file_size(size_ec) != content.size() || size_ec) continue;
    if (auto old = read_file(it->path()); old && *old == content) return it->path();
  }
  auto copy = path;
  copy += ".unreadable-" + stamp_now();
  auto r = write_file_atomic(copy, content);
  if (!r) return std::unexpected(r.error());
  return copy;
}

std::expected<std::shared_ptr<JsonStoreFile>, std::string> JsonStoreFile::open(const std::filesystem::path& path) {
  std::lock_guard lock(registry_mu());
  auto key = path.lexically_normal().string();
  if (auto it = registry().find(key); it != registry().end()) return it->second;

  json data = json::object();
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    if (!std::filesystem::is_regular_file(path, ec))
      return std::unexpected(fmt::format("{} is not a regular file", path.string()));
    auto text = read_file(path);
    if (!text) return std::unexpected(text.error());
    // The depth first: the parser, copies and writes of the value all pay for it.
    const bool too_deep = json_nesting_depth(*text) > kMaxStoreDepth;
    json parsed = too_deep ? json(nullptr) : json::parse(*text, nullptr, false);
    if (parsed.is_object()) {
      data = std::move(parsed);
      auto store = std::make_shared<JsonStoreFile>(path, std::move(data), std::move(*text));
      registry()[key] = store;
      return store;
    }
    if (!text->empty()) {
      const std::string what =
          too_deep ? fmt::format("nests deeper than {} levels", kMaxStoreDepth) : std::string("is not a JSON object");
      auto copy = keep_unreadable_copy(path, *text);
      if (copy)
        module_logger("settings")
            ->warn("store {} {}; kept a copy in {} and started empty", path.string(), what, copy->string());
      else
        return std::unexpected(
            fmt::format("store {} {} and no copy could be kept: {}", path.string(), what, copy.error()));
    }
  } else if (ec) {
    return std::unexpected(fmt::format("{}: {}", path.string(), ec.message()));
  }
  auto store = std::make_shared<JsonStoreFile>(path, std::move(data));
  registry()[key] = store;
  return store;
}

void JsonStoreFile::close(const std::filesystem::path& path) {
  std::lock_guard lock(registry_mu());
  registry().erase(path.lexically_normal().string());
}

std::optional<json> JsonStoreFile::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void JsonStoreFile::set(const std::string& key, json value) {
  std::lock_guard lock(mu_);
  data_[key] = std::move(value);
}

bool JsonStoreFile::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  return data_.erase(key) > 0;
}

std::vector<std::pair<std::string, json>> JsonStoreFile::entries() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, json>> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.emplace_back(it.key(), it.value());
  return out;
}

void JsonStoreFile::clear() {
  std::lock_guard lock(mu_);
  data_ = json::object();
}

std::expected<std::filesystem::path, std::string> JsonStoreFile::keep_original_copy() const {
  std::lock_guard lock(original_mu_);
  if (original_kept_) return *original_kept_;
  std::string content = std::move(original_);
  original_.clear();
  original_.shrink_to_fit();
  if (content.empty()) {
    std::lock_guard data_lock(mu_);
    content = data_.dump(2);
  }
  original_kept_ = keep_unreadable_copy(path_, content);
  return *original_kept_;
}

std::expected<void, std::string> JsonStoreFile::save() const {
  // Writers of one file are serialised and each writes the snapshot taken under
  // its turn, so an older snapshot never lands after a newer one.
  static std::mutex write_mu;
  std::lock_guard wl(write_mu);
  std::string text;
  try {
    std::lock_guard lock(mu_);
    text = data_.dump(2);
  } catch (const std::exception& e) {
    // A text that is not UTF-8 cannot be written as JSON; the save fails
    // instead of taking the caller's thread down.
    return std::unexpected(fmt::format("{}: {}", path_.string(), e.what()));
  }
  return write_file_atomic(path_, text);
}

}  // namespace velmora
