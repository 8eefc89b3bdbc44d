// The gate on the real calls: the data folder from the environment, direct
// file reads and appends, and Winsock name resolution.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gate/server_gate.h"
#include "core/lifecycle/data_paths.h"
#include "platform/os_env.h"
#include "support/fake_os.h"

namespace {

using qv::core::DefaultGateSystem;
using qv::core::ServerGate;
using qv::test::ReadWholeFile;
using qv::test::TempFolder;
using qv::test::WriteWholeFile;

// Points LOCALAPPDATA at a test value for the lifetime of the object and puts the earlier state
// back on destruction. The environment belongs to the whole process, so two of these must nest and
// never overlap in any other order.
class ScopedLocalAppData {
 public:
  explicit ScopedLocalAppData(const std::string& value) {
    char buf[1024];
    DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", buf, sizeof buf);
    // On success the call returns the length without the terminator, and when the buffer is too
    // small it returns the size needed. Only a result from 1 to 1023 therefore means that buf
    // holds the whole value.
    had_ = n > 0 && n < sizeof buf;
    if (had_) old_.assign(buf, n);
    SetEnvironmentVariableA("LOCALAPPDATA", value.c_str());
  }
  // Passing nullptr deletes the variable, so one that was not set before the test does not stay
  // behind as an empty one.
  ~ScopedLocalAppData() { SetEnvironmentVariableA("LOCALAPPDATA", had_ ? old_.c_str() : nullptr); }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(GateWin, LoadTimeRefusalWritesTheRawLineBesideTheIni) {
  TempFolder dir;
  // Declared after the folder and so destroyed before it: the variable stops naming the folder
  // before the TempFolder object goes away.
  ScopedLocalAppData env(dir.Path());
  const std::string folder = dir.File("qv-plugin");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  // This test program's own command line carries no "-h".
  ASSERT_EQ(ServerGate::FindArg(DefaultGateSystem().CommandLine(), "-h"), "");

  WriteWholeFile(folder + "\\qv-plugin.ini", "qv_servergate=on\r\n");
  // The command line has no "-h", so with the gate on there is no address to check and the load is
  // refused.
  EXPECT_FALSE(ServerGate::Instance().PreCheck());
  EXPECT_EQ(ReadWholeFile(folder + "\\qv-plugin.log"),
            "[RAW] ServerGate: (zadna adresa):0 neni QV server - knihovna se vubec nenacita (klic qv_servers v "
            "qv-plugin.ini)\r\n");

  // The same instance must see the new file contents, and must match key and value despite the
  // other case, the blanks around "=" and the comment line.
  WriteWholeFile(folder + "\\qv-plugin.ini", "; note\r\nQV_SERVERGATE = Off\r\n");
  EXPECT_TRUE(ServerGate::Instance().PreCheck());
}

TEST(GateWin, FileReadIsBoundedAndMissingFileReported) {
  TempFolder dir;
  const std::string path = dir.File("big.ini");
  WriteWholeFile(path, std::string(10000, 'x'));
  std::string out;
  ASSERT_TRUE(qv::platform::Os().Files().ReadPrefix(path, 5000, &out));
  EXPECT_EQ(out.size(), 5000u);
  EXPECT_FALSE(qv::platform::Os().Files().ReadPrefix(dir.File("missing.ini"), 5000, &out));
}

TEST(GateWin, DataFolderFromLocalAppDataAsSet) {
  ScopedLocalAppData env("C:\\qv-test-data");
  EXPECT_EQ(qv::core::DataPaths::Dir(), "C:\\qv-test-data\\qv-plugin");
}

TEST(GateWin, ResolvesLocalhostToIpv4) {
  std::vector<std::string> ips;
  ASSERT_EQ(DefaultGateSystem().ResolveIpv4("localhost", &ips), 0);
  ASSERT_FALSE(ips.empty());
  for (const std::string& ip : ips) EXPECT_TRUE(ServerGate::IsIpv4Literal(ip)) << ip;
}

}  // namespace
