// The sender as production wires it.
#include "network/rpc/rpc_sender.h"
#include "platform/os_env.h"
#include "platform/os_tick.h"

namespace qv::network {
namespace {

uint32_t ThreadId() { return platform::Os().ThreadId(); }

}  // namespace

const RpcSenderDeps& ProductionRpcSenderDeps() {
  // Static because RpcSender keeps only a reference to these deps, so they must outlive every
  // sender built on them.
  static const RpcSenderDeps deps{
      .link = &KXRakSendLink(),
      .tickMs = &platform::OsTickCount,
      .threadId = &ThreadId,
  };
  return deps;
}

RpcSender& RpcSender::Instance() {
  // Built on the first call, from the production deps.
  static RpcSender instance(ProductionRpcSenderDeps());
  return instance;
}

}  // namespace qv::network
