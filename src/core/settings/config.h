#pragma once
// Settings of qv-plugin.ini: flat "key=value" lines, no sections. Every caller
// names its key and its default at the call site.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qv::core {

// The hello's proof key, shared with the server: read by the handshake only
// and never written to a log line (Config logs no text value).
inline constexpr std::string_view kHelloProofKeySetting = "hello_proof_key";

// One line of the file as the reader sees it: comment cut at the first '#' or
// ';', trimmed; false for a line that holds no setting.
bool ParseConfigLine(std::string_view line, std::string_view* key, std::string_view* value);

class Config {
 public:
  static Config& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  Config() = default;
  // Waits (bounded) for a pending background write.
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Loads qv-plugin.ini of the data folder (seeded from the template) when
  // nothing is loaded yet; at most one attempt per second.
  void EnsureLoaded();
  // Reads a file and replaces every value; false when the file cannot be read.
  bool Load(std::string_view path);
  // Seeds a missing settings file from qv-plugin.ini next to this module.
  void CreateFromTemplate(std::string_view path);
  bool IsLoaded() const;

  // Lookup without locking, for callers that hold Mutex() shared already.
  std::string GetRaw(std::string_view key, std::string_view def) const;
  std::shared_mutex& Mutex() const { return lock_; }

  std::string GetString(std::string_view key, std::string_view def) const;
  int GetInt(std::string_view key, int def) const;
  float GetFloat(std::string_view key, float def) const;
  bool GetBool(std::string_view key, bool def) const;

  // Stores the value; its first line in the file is rewritten (or a line is
  // appended) by a background writer that waits for a short quiet spell and
  // merges quick successive changes, so a slider can call this every frame. False when nothing is loaded (the value
  // stays in memory) or when the value holds a line break (refused). A failed
  // write is logged and retried by the next Set, Flush or SaveAll.
  bool Set(std::string_view key, std::string_view value);
  // Writes every value Set so far now (after a rewrite already under way);
  // true when nothing is left unwritten.
  bool Flush();
  // The same, but gives up after `wait` when another rewrite holds the file.
  bool Flush(std::chrono::milliseconds wait);
  // Writes every value back: each line of a known key, then the missing keys.
  bool SaveAll();

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using ValueMap = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;

  // Copies the stored text of a key under the reader lock; false when absent.
  bool CopyValue(std::string_view key, std::string& out) const;
  bool WriteLinesAtomically(const std::string& path, const std::vector<std::string>& lines);
  using Changes = std::vector<std::pair<std::string, std::string>>;
  // Rewrites the lines of every unsaved key; serialised by fileLock_. False
  // when the write failed or fileLock_ was not had within `wait`.
  bool WriteUnsaved(std::chrono::milliseconds wait = std::chrono::milliseconds::max());
  // The one merge into the file, under fileLock_: the first line of each key
  // (every line with `everyLine`) takes the new value, keys the file lacks are
  // appended in order; then each key whose value is unchanged since is saved.
  bool WriteChanges(const std::string& path, const Changes& changes, bool everyLine);
  void ScheduleWrite();
  struct WriterState;
  static void WriterLoop(const std::shared_ptr<WriterState>& state);

  mutable std::shared_mutex lock_;
  ValueMap values_;
  std::string path_;
  uint32_t lastAttemptTick_ = 0;
  std::string lastMissingPath_;
  uint32_t missCount_ = 0;
  // Keys changed in memory whose line is not in the file yet.
  std::unordered_set<std::string, KeyHash, std::equal_to<>> unsaved_;
  // One file rewrite at a time: read-modify-write of the file under this lock.
  std::timed_mutex fileLock_;

  // Background writer: started on demand, lingers briefly for more work. Its
  // state is shared with the thread, so a writer that wakes after this object
  // is gone (the destructor's wait is bounded) finds `owner` null and leaves.
  struct WriterState {
    explicit WriterState(Config* o) : owner(o) {}
    std::mutex lock;
    std::condition_variable cv;
    Config* owner;  // used only while `writing`, which the destructor waits out
    bool writeRequested = false;
    uint64_t requests = 0;  // Set calls that asked for a write, for the quiet spell
    bool running = false;
    bool writing = false;
    bool stopping = false;
  };
  std::shared_ptr<WriterState> writer_ = std::make_shared<WriterState>(this);
};

}  // namespace qv::core
