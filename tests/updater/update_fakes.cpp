#include "updater/update_fakes.h"

#include <algorithm>

namespace qv::test {

using qv::core::BoundedRead;

Bytes MakePeImage(size_t size, uint16_t machine, uint16_t characteristics) {
  Bytes b(size, 0);
  auto put16 = [&](size_t off, uint16_t v) {
    b[off] = v & 0xFF;
    b[off + 1] = v >> 8;
  };
  auto put32 = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = (v >> (8 * i)) & 0xFF;
  };
  b[0] = 'M';
  b[1] = 'Z';
  put32(0x3C, 0x80);
  put32(0x80, 0x00004550);
  put16(0x84, machine);
  put16(0x84 + 16, 224);
  put16(0x84 + 18, characteristics);
  put16(0x98, machine == 0x8664 ? 0x20B : 0x10B);
  put32(0x98 + (machine == 0x8664 ? 108 : 92), 16);
  for (size_t i = 0x400; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7);  // a body that hashes uniquely
  return b;
}

std::string FakeFiles::Text(const std::string& path) const {
  auto it = files.find(path);
  return it == files.end() ? "<missing>" : std::string(it->second.begin(), it->second.end());
}

bool FakeFiles::Delete(const std::string& path) {
  ops.push_back("delete " + path);
  if (auto it = deleteFails.find(path); it != deleteFails.end()) return Fail(it->second);
  return files.erase(path) ? true : Fail(2);
}

bool FakeFiles::Rename(const std::string& from, const std::string& to) {
  ops.push_back("rename " + from + " -> " + to);
  if (auto it = renameToFails.find(to); it != renameToFails.end()) return Fail(it->second);
  if (auto it = renameFromFails.find(from); it != renameFromFails.end()) return Fail(it->second);
  auto it = files.find(from);
  if (it == files.end()) return Fail(2);
  Bytes data = std::move(it->second);
  files.erase(it);
  files[to] = std::move(data);
  return true;
}

bool FakeFiles::Copy(const std::string& from, const std::string& to) {
  ops.push_back("copy " + from + " -> " + to);
  if (copyFails) return Fail(copyFails);
  auto it = files.find(from);
  if (it == files.end()) return Fail(2);
  files[to] = it->second;
  return true;
}

std::string FakeFiles::ReadSmallText(const std::string& path, size_t maxBytes) {
  auto it = files.find(path);
  if (it == files.end()) return {};
  std::string text(it->second.begin(), it->second.begin() + std::min(maxBytes, it->second.size()));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool FakeFiles::WriteAll(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
  if (auto it = writeFails.find(path); it != writeFails.end()) {
    Fail(it->second);
    error = qv::core::Win32ErrorText("WriteFile", it->second);
    return false;
  }
  files[path] = Bytes(data, data + size);
  return true;
}

BoundedRead FakeFiles::ReadAll(const std::string& path, uint64_t minSize, uint64_t maxSize, Bytes& out) {
  if (auto it = openFails.find(path); it != openFails.end()) return Fail(it->second), BoundedRead::OpenFailed;
  auto it = files.find(path);
  if (it == files.end()) return Fail(2), BoundedRead::OpenFailed;
  if (it->second.size() < minSize || it->second.size() > maxSize) return BoundedRead::BadSize;
  out = it->second;
  return BoundedRead::Ok;
}

std::string LogCapture::All() const {
  std::string out;
  for (const auto& l : lines) out += std::to_string(l.level) + " " + l.text + "\n";
  return out;
}

}  // namespace qv::test
