#include "core/settings/config.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "core/lifecycle/data_paths.h"
#include "core/log/log.h"
#include "platform/os_env.h"
#include "platform/file_system.h"

namespace qv::core {

namespace {

constexpr uint32_t kEnsureLoadedIntervalMs = 1000;
constexpr uint32_t kEnvBuffer = 260;
constexpr size_t kOutdatedBelowKeys = 10;

// The C locale's white space.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A settings file is a few kilobytes; one this large is not ours to parse.
constexpr uint64_t kMaxConfigBytes = 4u << 20;

// The file's lines without their '\n' (a '\r' stays, as the parser expects);
// a last line without one counts. Through the file seam: a file stream would
// pull the C++ locale code into the DLL.
bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
  std::vector<uint8_t> bytes;
  if (platform::Os().Files().ReadAll(path, 0, kMaxConfigBytes, bytes) != platform::BoundedRead::Ok) return false;
  const char* text = reinterpret_cast<const char*>(bytes.data());
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (text[i] != '\n') continue;
    lines->emplace_back(text + start, i - start);
    start = i + 1;
  }
  if (start < bytes.size()) lines->emplace_back(text + start, bytes.size() - start);
  return true;
}

std::string SettingLine(std::string_view key, std::string_view value) {
  std::string line;
  line.reserve(key.size() + value.size() + 1);
  line.append(key).append("=").append(value);
  return line;
}

void Warn(const std::string& text) { Log::Instance().Write(kLogWrn, text); }

size_t LastSeparator(const std::string& s) { return s.find_last_of("\\/"); }

}  // namespace

bool ParseConfigLine(std::string_view line, std::string_view* key, std::string_view* value) {
  size_t comment = line.find_first_of("#;");
  if (comment != std::string_view::npos) line = line.substr(0, comment);
  line = TrimRight(TrimLeft(line));
  if (line.empty()) return false;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = TrimRight(line.substr(0, eq));
  *value = TrimLeft(line.substr(eq + 1));
  return true;
}

Config& Config::Instance() {
  // Never destroyed: by the time a module's statics are destroyed at process
  // exit, ExitProcess has ended the writer thread, possibly inside its wait on
  // the writer's condition variable, and waking that condition variable then
  // never returns (seen as a game that hangs on quit). The exit teardown
  // flushes the settings first.
  static Config* config = new Config;
  return *config;
}

bool Config::IsLoaded() const {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return !path_.empty();
}

void Config::EnsureLoaded() {
  {
    std::shared_lock<std::shared_mutex> guard(lock_);
    if (!path_.empty()) return;
  }
  {
    std::unique_lock<std::shared_mutex> guard(lock_);
    uint32_t now = platform::Os().TickCount();
    if (lastAttemptTick_ != 0 && now - lastAttemptTick_ < kEnsureLoadedIntervalMs) return;
    lastAttemptTick_ = now ? now : 1;
  }
  std::string path = DataPaths::File(kSettingsFileName);
  CreateFromTemplate(path);
  Load(path);
}

void Config::CreateFromTemplate(std::string_view pathView) {
  std::string target(pathView);
  platform::OsEnv& os = platform::Os();
  platform::FileSystem& files = os.Files();
  if (files.Exists(target)) return;
  char buf[kEnvBuffer];
  uint32_t n = os.OwnModuleFileName(buf, sizeof(buf));
  if (n == 0 || n >= kEnvBuffer) return;
  std::string module(buf, n);
  size_t cut = LastSeparator(module);
  if (cut == std::string::npos) return;
  std::string tmpl = module.substr(0, cut + 1) + kSettingsFileName;
  if (!files.Exists(tmpl)) return;
  size_t folderEnd = LastSeparator(target);
  if (folderEnd != std::string::npos && folderEnd > 0) files.CreateFolder(target.substr(0, folderEnd));
  if (files.Copy(tmpl, target, false)) {
    Log::Instance().Write(kLogInf, "Config: " + target +
                                       " nebylo, zalozeno z sablony vedle hry (" + tmpl + ")");
  }
}

bool Config::Load(std::string_view pathView) {
  std::string path(pathView);
  std::vector<std::string> lines;
  if (!ReadLines(path, &lines)) {
    bool firstMiss;
    {
      std::unique_lock<std::shared_mutex> guard(lock_);
      if (path != lastMissingPath_) {
        lastMissingPath_ = path;
        missCount_ = 0;
      }
      ++missCount_;
      firstMiss = missCount_ == 1;
    }
    if (firstMiss) {
      Warn("Config: " + path +
           " zatim neexistuje - jedu na vychozich hodnotach a zkousim to dal (dalsi pokusy uz "
           "se nehlasi)");
    }
    return false;
  }

  ValueMap fresh;
  for (const std::string& line : lines) {
    std::string_view key, value;
    if (ParseConfigLine(line, &key, &value)) fresh.insert_or_assign(std::string(key), std::string(value));
  }
  size_t count = fresh.size();
  {
    std::unique_lock<std::shared_mutex> guard(lock_);
    values_.swap(fresh);
    path_ = path;
    unsaved_.clear();
  }
  Log::Instance().Write(kLogInf, "Config: loaded " + std::to_string(count) + " keys from " + path);
  if (count < kOutdatedBelowKeys) {
    LogF(kLogWrn,
         "Config: only %u keys - this qv-plugin.ini looks outdated, so every setting missing "
         "from it falls back to its default. Replace it with the one shipped alongside this "
         "build.",
         static_cast<unsigned>(count));
  }
  return true;
}

std::string Config::GetRaw(std::string_view key, std::string_view def) const {
  auto it = values_.find(key);
  return it != values_.end() ? it->second : std::string(def);
}

std::string Config::GetString(std::string_view key, std::string_view def) const {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return GetRaw(key, def);
}

bool Config::CopyValue(std::string_view key, std::string& out) const {
  std::shared_lock<std::shared_mutex> guard(lock_);
  auto it = values_.find(key);
  if (it == values_.end()) return false;
  out = it->second;
  return true;
}

int Config::GetInt(std::string_view key, int def) const {
  std::string text;
  if (!CopyValue(key, text)) return def;
  // std::stoi's rules (base 10, leading space and sign, stops at the first
  // non-digit) without its exceptions.
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
    Warn("Config: '" + std::string(key) + " = " + text + "' is not a whole number - using the default");
    return def;
  }
  return static_cast<int>(v);
}

float Config::GetFloat(std::string_view key, float def) const {
  std::string text;
  if (!CopyValue(key, text)) return def;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  float v = std::strtof(begin, &end);
  // "nan" and "inf" parse, but no setting means them: a non-finite value would
  // travel into sliders and game maths.
  if (end == begin || errno == ERANGE || !std::isfinite(v)) {
    Warn("Config: '" + std::string(key) + " = " + text + "' is not a number - using the default");
    return def;
  }
  return v;
}

bool Config::GetBool(std::string_view key, bool def) const {
  std::shared_lock<std::shared_mutex> guard(lock_);
  auto it = values_.find(key);
  std::string_view text = it != values_.end() ? std::string_view(it->second) : (def ? "1" : "0");
  return text == "1" || text == "true" || text == "yes";
}

bool Config::WriteLinesAtomically(const std::string& path, const std::vector<std::string>& lines) {
  std::string data;
  size_t total = 0;
  for (const std::string& l : lines) total += l.size() + 1;
  data.reserve(total);
  for (const std::string& l : lines) data.append(l).push_back('\n');
  // A crash or a full disk mid-write must never leave a truncated settings
  // file: write a sibling, flush it, then swap it in.
  std::string temp = path + ".tmp";
  platform::FileSystem& files = platform::Os().Files();
  if (files.WriteDurable(temp, data.data(), data.size()) && files.Replace(temp, path)) return true;
  files.Remove(temp);
  Warn("Config: could not write " + path);
  return false;
}

bool Config::Set(std::string_view key, std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    Warn("Config: refused the value of '" + std::string(key) +
         "' - it holds a line break, which would add lines to the settings file");
    return false;
  }
  {
    std::unique_lock<std::shared_mutex> guard(lock_);
    auto it = values_.find(key);
    bool unchanged = it != values_.end() && it->second == value;
    if (unchanged && !path_.empty() && unsaved_.find(key) == unsaved_.end()) return true;
    if (it != values_.end()) {
      if (!unchanged) it->second.assign(value);
    } else {
      values_.emplace(std::string(key), std::string(value));
    }
    if (unsaved_.find(key) == unsaved_.end()) unsaved_.emplace(key);
    if (path_.empty()) return false;
  }
  ScheduleWrite();
  return true;
}

void Config::ScheduleWrite() {
  WriterState& w = *writer_;
  std::lock_guard<std::mutex> guard(w.lock);
  w.writeRequested = true;
  ++w.requests;
  if (w.running) {
    w.cv.notify_all();
    return;
  }
  w.running = true;
  try {
    std::thread([state = writer_] { WriterLoop(state); }).detach();
  } catch (...) {
    // No thread to be had: the value is in memory and marked unsaved; the
    // next Flush or SaveAll writes it.
    w.running = false;
    w.writeRequested = false;
  }
}

void Config::WriterLoop(const std::shared_ptr<WriterState>& state) {
  // A slider sends a value every frame: rewrite the file once the changes
  // pause for kQuiet, and at the latest kMaxDelay after the first one, so a
  // long drag costs a few writes a second. Then linger for more work rather
  // than starting a thread per change.
  constexpr auto kQuiet = std::chrono::milliseconds(150);
  constexpr auto kMaxDelay = std::chrono::milliseconds(400);
  constexpr auto kLinger = std::chrono::milliseconds(300);
  constexpr int kWriteRetries = 5;
  constexpr auto kRetryDelay = std::chrono::milliseconds(250);
  WriterState& w = *state;
  int failedWrites = 0;
  const auto requested = [&w] { return w.writeRequested || w.stopping; };
  std::unique_lock<std::mutex> guard(w.lock);
  for (;;) {
    if (w.owner == nullptr ||
        (!w.writeRequested && (w.stopping || !w.cv.wait_for(guard, kLinger, requested) || !w.writeRequested))) {
      w.running = false;
      w.cv.notify_all();
      return;
    }
    const auto latest = std::chrono::steady_clock::now() + kMaxDelay;
    uint64_t seen = w.requests;
    while (!w.stopping && w.writeRequested) {
      const auto until = std::min(std::chrono::steady_clock::now() + kQuiet, latest);
      w.cv.wait_until(guard, until, [&] { return w.requests != seen || w.stopping || !w.writeRequested; });
      if (w.requests == seen || std::chrono::steady_clock::now() >= latest) break;
      seen = w.requests;
    }
    if (!w.writeRequested) continue;  // a Flush took the work over
    Config* owner = w.owner;
    if (owner == nullptr) continue;  // the destructor gave up waiting and took it over
    w.writeRequested = false;
    w.writing = true;
    guard.unlock();
    const bool written = owner->WriteUnsaved();
    guard.lock();
    w.writing = false;
    w.cv.notify_all();
    // A failed swap (another program holding the file open, say) must not
    // leave the last change unsaved until the player changes something else:
    // try again after a pause, a bounded number of times.
    if (written) {
      failedWrites = 0;
    } else if (++failedWrites <= kWriteRetries && !w.stopping) {
      w.cv.wait_for(guard, kRetryDelay, [&w] { return w.stopping; });
      if (!w.stopping) w.writeRequested = true;
    }
  }
}

bool Config::WriteUnsaved(std::chrono::milliseconds wait) {
  std::unique_lock<std::timed_mutex> fileGuard(fileLock_, std::defer_lock);
  if (wait == std::chrono::milliseconds::max()) {
    fileGuard.lock();
  } else if (!fileGuard.try_lock_for(wait)) {
    return false;
  }
  Changes changes;
  std::string path;
  {
    std::shared_lock<std::shared_mutex> guard(lock_);
    path = path_;
    for (const std::string& k : unsaved_) {
      auto it = values_.find(k);
      if (it != values_.end()) changes.emplace_back(k, it->second);
    }
  }
  if (path.empty()) return false;
  if (changes.empty()) return true;
  return WriteChanges(path, changes, false);
}

bool Config::WriteChanges(const std::string& path, const Changes& changes, bool everyLine) {
  std::vector<std::string> lines;
  ReadLines(path, &lines);
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < changes.size(); ++i) index.emplace(changes[i].first, i);
  std::vector<bool> written(changes.size(), false);
  for (std::string& l : lines) {
    std::string_view k, v;
    if (!ParseConfigLine(l, &k, &v)) continue;
    auto it = index.find(k);
    if (it == index.end() || (written[it->second] && !everyLine)) continue;
    written[it->second] = true;
    l = SettingLine(changes[it->second].first, changes[it->second].second);
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    if (!written[i]) lines.push_back(SettingLine(changes[i].first, changes[i].second));
  }
  if (!WriteLinesAtomically(path, lines)) return false;

  std::unique_lock<std::shared_mutex> guard(lock_);
  // A key set again meanwhile keeps its mark for the next round.
  for (const auto& [key, value] : changes) {
    auto it = values_.find(key);
    auto u = unsaved_.find(key);
    if (u != unsaved_.end() && it != values_.end() && it->second == value) unsaved_.erase(u);
  }
  return true;
}

bool Config::Flush() { return Flush(std::chrono::milliseconds::max()); }

bool Config::Flush(std::chrono::milliseconds wait) {
  // No wait for the writer's quiet spell: the write happens here and the
  // pending request is taken from the writer. Whatever it could not write is
  // tried too.
  {
    std::lock_guard<std::mutex> guard(writer_->lock);
    writer_->writeRequested = false;
    writer_->cv.notify_all();
  }
  if (!WriteUnsaved(wait)) return false;
  std::shared_lock<std::shared_mutex> guard(lock_);
  return unsaved_.empty();
}

Config::~Config() {
  // At process exit the writer may already be gone without saying so, in its
  // wait: an idle writer is given a bounded time only, and once that passes it
  // is cut loose (it touches only the shared state from then on). A write under
  // way still uses this object, and a busy disk can hold its flush for seconds,
  // so that one is waited out (with a far bound, for a writer that never returns).
  constexpr auto kIdleWriterStop = std::chrono::milliseconds(500);
  constexpr auto kWriteUnderWay = std::chrono::seconds(30);
  WriterState& w = *writer_;
  const auto stopped = [&w] { return !w.running; };
  std::unique_lock<std::mutex> guard(w.lock);
  w.stopping = true;
  w.cv.notify_all();
  if (!w.cv.wait_for(guard, kIdleWriterStop, stopped) && w.writing) {
    w.cv.wait_for(guard, kWriteUnderWay, [&w] { return !w.running || !w.writing; });
  }
  w.owner = nullptr;
  // A change the slow writer never took up is written here, within the same bound.
  const bool pending = w.running && w.writeRequested;
  w.writeRequested = false;
  guard.unlock();
  if (pending) WriteUnsaved(kIdleWriterStop);
}

bool Config::SaveAll() {
  std::lock_guard<std::timed_mutex> fileGuard(fileLock_);
  Changes all;
  std::string path;
  {
    std::shared_lock<std::shared_mutex> guard(lock_);
    all.assign(values_.begin(), values_.end());
    path = path_;
  }
  if (path.empty()) return false;
  return WriteChanges(path, all, true);
}

}  // namespace qv::core
