// Cost of writing and reading typical channel messages, byte-aligned and
// shifted by a one-bit field, plus the RPC framing parse done per incoming RPC.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "wire/protocol.h"
#include "wire/bitstream.h"

namespace {

using RakNet::BitStream;
using qv::network::ActorCmd;
using qv::network::WireByte;

// An actor order of about 40 bytes: command, id, model, position, heading,
// health, flags and a name.
void WriteActorMessage(BitStream& s, bool leadingBit, uint16_t id) {
  s.Write(WireByte(ActorCmd::Update));
  if (leadingBit) s.Write(true);
  s.Write(id);
  s.Write(uint32_t{280});
  s.Write(1523.25f);
  s.Write(-1675.5f);
  s.Write(13.5f);
  s.Write(1.5707f);
  s.Write(uint16_t{100});
  s.Write(uint8_t{0x05});
  qv::network::WriteString8(&s, "Officer_Novak");
}

bool ReadActorMessage(BitStream& s, bool leadingBit, std::string& name) {
  uint8_t cmd, flags;
  bool bit = false;
  uint16_t id, health;
  uint32_t model;
  float x, y, z, heading;
  bool ok = s.Read(cmd);
  if (leadingBit) ok = ok && s.Read(bit);
  ok = ok && s.Read(id) && s.Read(model) && s.Read(x) && s.Read(y) && s.Read(z) && s.Read(heading) &&
       s.Read(health) && s.Read(flags) && qv::network::ReadString8(&s, name, 32);
  benchmark::DoNotOptimize(x + y + z + heading);
  return ok;
}

void BM_WriteActorMessage(benchmark::State& state) {
  const bool unaligned = state.range(0) != 0;
  uint16_t id = 0;
  for (auto _ : state) {
    BitStream s;
    WriteActorMessage(s, unaligned, id++);
    benchmark::DoNotOptimize(s.GetData());
  }
  state.SetLabel(unaligned ? "unaligned" : "aligned");
}
BENCHMARK(BM_WriteActorMessage)->Arg(0)->Arg(1);

void BM_ReadActorMessage(benchmark::State& state) {
  const bool unaligned = state.range(0) != 0;
  BitStream source;
  WriteActorMessage(source, unaligned, 7);
  std::string name;
  for (auto _ : state) {
    BitStream s(source.GetData(), source.GetNumberOfBytesUsed(), false);
    benchmark::DoNotOptimize(ReadActorMessage(s, unaligned, name));
  }
  state.SetLabel(unaligned ? "unaligned" : "aligned");
}
BENCHMARK(BM_ReadActorMessage)->Arg(0)->Arg(1);

// A payload of n bytes read as a byte block, aligned and one bit off.
void BM_ReadByteBlock(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const bool unaligned = state.range(1) != 0;
  BitStream source;
  if (unaligned) source.Write(true);
  for (uint32_t i = 0; i < n; ++i) source.Write(static_cast<uint8_t>(i));
  std::string buffer(n, '\0');
  for (auto _ : state) {
    BitStream s(source.GetData(), source.GetNumberOfBytesUsed(), false);
    if (unaligned) s.IgnoreBits(1);
    benchmark::DoNotOptimize(s.Read(buffer.data(), n));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_ReadByteBlock)->Args({1024, 0})->Args({1024, 1});

// The incoming-RPC framing: packet id, RPC id, compressed bit length, payload
// copied out not right-aligned, then rebuilt.
void BM_RpcFramingRoundTrip(benchmark::State& state) {
  BitStream packet;
  packet.Write(uint8_t{20});
  packet.Write(uint8_t{203});
  packet.WriteCompressed(40 * 8);
  for (int i = 0; i < 40; ++i) packet.Write(static_cast<uint8_t>(i));
  unsigned char payload[64];
  for (auto _ : state) {
    BitStream in(packet.GetData(), packet.GetNumberOfBytesUsed(), true);
    uint8_t rpcId;
    uint32_t bits = 0;
    in.IgnoreBits(8);
    const bool ok = in.Read(rpcId) && in.ReadCompressed(bits) && bits <= 64 * 8 && in.ReadBits(payload, bits, false);
    in.SetWriteOffset(8);
    in.Write(rpcId);
    in.WriteCompressed(bits);
    in.WriteBits(payload, bits, false);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(in.GetData());
  }
}
BENCHMARK(BM_RpcFramingRoundTrip);

}  // namespace

BENCHMARK_MAIN();
