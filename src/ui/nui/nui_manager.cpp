// Layer lifecycle, the server's commands and the page-message queue.
#include "ui/nui/nui_manager.h"

#include <cstdio>
#include <utility>

#include "wire/bitstream.h"
#include "wire/protocol.h"

namespace qv::ui {

NuiManager::NuiManager(const NuiManagerDeps& deps) : deps_(deps) {}

NuiManager::~NuiManager() {
  // A test instance that was never shut down still frees its backends.
  for (NuiLayer& layer : layers_) {
    delete layer.backend;
    layer.backend = nullptr;
  }
}

void NuiManager::LogLine(core::LogLevel level, const char* text) {
  if (deps_.log != nullptr) deps_.log->Line(level, text);
}

void NuiManager::Init() {
  ready_ = true;
  LogLine(core::kLogInf, "NuiManager: ready (browser backend available)");
}

void NuiManager::RecomputeCapture() {
  bool any = false;
  for (const NuiLayer& layer : layers_) any = any || (layer.open && (layer.flags & kNuiCapturesInput) != 0);
  anyCapturesInput_ = any;
}

void NuiManager::DropTextures(NuiLayer& layer) {
  if (deps_.device != nullptr) {
    if (layer.texture != 0) deps_.device->ReleaseTexture(layer.texture);
    if (layer.staging != 0) deps_.device->ReleaseTexture(layer.staging);
  }
  layer.texture = 0;
  layer.staging = 0;
  layer.textureFilled = false;
}

void NuiManager::DropLayer(NuiLayer& layer) {
  if (layer.backend != nullptr) {
    layer.backend->Close();
    delete layer.backend;
    layer.backend = nullptr;
  }
  DropTextures(layer);
  layer.open = false;
  layer.onMessage = nullptr;  // the opener's callback goes with its page
}

bool NuiManager::OpenLayer(uint8_t index, const std::string& url, uint8_t flags,
                           std::function<void(const std::string&)> onMessage, const char* serverPolicyAs) {
  if (!ready_ || index >= kNuiLayerCount || url.empty() || !deps_.newBackend) return false;
  NuiLayer& layer = layers_[index];
  if (layer.open) CloseLayer(index);
  delete layer.backend;  // a leftover of a failed or interrupted open
  layer.backend = deps_.newBackend();
  if (layer.backend == nullptr) return false;
  if (serverPolicyAs != nullptr) {
    layer.backend->RestrictNavigations(
        [serverPolicyAs](const std::string& to) { return CheckServerUrl(to, serverPolicyAs); });
  }
  layer.texWidth = layer.texWidth > 0 ? layer.texWidth : kNuiDefaultWidth;
  layer.texHeight = layer.texHeight > 0 ? layer.texHeight : kNuiDefaultHeight;
  // A message of this page reaches its opener only while this page is the
  // layer's: a bridge navigation queued before a close can arrive later. The
  // opener's callback is kept in the layer, so this wrapper is small enough
  // for std::function to hold without an allocation.
  const uint32_t serial = ++lastSerial_;
  auto guarded = [this, index, serial](const std::string& text) {
    const NuiLayer& l = layers_[index];
    if (l.open && l.openSerial == serial && l.onMessage) l.onMessage(text);
  };
  if (!layer.backend->Create(layer.texWidth, layer.texHeight, url, std::move(guarded))) {
    LogLine(core::kLogWrn, "NuiManager: backend Create failed");
    delete layer.backend;
    layer.backend = nullptr;
    return false;
  }
  layer.flags = flags;
  layer.open = true;
  layer.openSerial = serial;
  layer.onMessage = std::move(onMessage);
  pendingClose_[index] = false;
  RecomputeCapture();
  if (deps_.log == nullptr) return true;  // no line to format
  char line[64];
  std::snprintf(line, sizeof line, "NuiManager: layer %u opened (flags 0x%02X)", static_cast<unsigned>(index),
                static_cast<unsigned>(flags));
  LogLine(core::kLogInf, line);
  return true;
}

void NuiManager::CloseLayer(uint8_t index) {
  if (index >= kNuiLayerCount) return;
  DropLayer(layers_[index]);
}

void NuiManager::RequestClose(uint8_t index) {
  if (index < kNuiLayerCount) pendingClose_[index] = true;
}

void NuiManager::QueuePageMessage(uint8_t layer, const std::string& json) {
  if (json.empty() || json.size() > kNuiMaxPageMessageBytes) return;
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (queuedCount_ >= kNuiMaxQueuedPageMessages) return;
  // Entries past the count are sent ones kept for their text's block. The
  // bound is small: room for all of it at once, not grown a step at a time.
  if (pageMessages_.capacity() == 0) pageMessages_.reserve(kNuiMaxQueuedPageMessages);
  if (queuedCount_ == pageMessages_.size()) pageMessages_.emplace_back();
  NuiPageMessage& m = pageMessages_[queuedCount_++];
  m.layer = layer;
  m.json.assign(json);
}

size_t NuiManager::QueuedPageMessages() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return queuedCount_;
}

void NuiManager::OnUiOpen(RakNet::BitStream* stream) {
  if (!ready_ || stream == nullptr) return;
  uint8_t layer = 0, flags = 0;
  std::string url;
  if (!stream->Read(layer) || layer >= kNuiLayerCount || !stream->Read(flags) ||
      !network::ReadString8(stream, url, kNuiMaxUrlBytes) || url.empty()) {
    return;
  }
  if (!CheckServerUrl(url, "NuiManager")) return;
  float x = 0.0f, y = 0.0f, w = 1.0f, h = 1.0f;
  bool windowed = false;
  float r[4] = {};
  if (stream->Read(r[0]) && stream->Read(r[1]) && stream->Read(r[2]) && stream->Read(r[3]) && r[2] > 0.0f &&
      r[3] > 0.0f) {
    x = r[0], y = r[1], w = r[2], h = r[3];
    SanitizeRect(x, y, w, h);
    windowed = true;
  }
  if (!OpenLayer(layer, url, flags, [this, layer](const std::string& json) { QueuePageMessage(layer, json); },
                 "NuiManager")) {
    return;
  }
  NuiLayer& l = layers_[layer];
  l.x = x, l.y = y, l.w = w, l.h = h;
  if (windowed) {
    // The next draw sizes the layer.
    l.texWidth = 0;
    l.texHeight = 0;
    if (deps_.log == nullptr) return;  // no line to format
    char line[96];
    std::snprintf(line, sizeof line, "NuiManager: layer %u windowed rect %.3f,%.3f %.3fx%.3f",
                  static_cast<unsigned>(layer), x, y, w, h);
    LogLine(core::kLogInf, line);
  }
}

void NuiManager::OnUiMessage(RakNet::BitStream* stream) {
  if (!ready_ || stream == nullptr) return;
  uint8_t layer = 0;
  uint16_t length = 0;
  if (!stream->Read(layer) || layer >= kNuiLayerCount || !stream->Read(length)) return;
  if (length == 0 || length > kNuiMaxServerMessageBytes) return;
  std::string text(length, '\0');
  if (!stream->Read(text.data(), length)) return;
  NuiLayer& l = layers_[layer];
  if (l.open && l.backend != nullptr) l.backend->Send(text);
}

void NuiManager::CloseFromServer(uint8_t layer) {
  if (ready_) CloseLayer(layer);
}

void NuiManager::CloseAllFromServer() {
  if (!ready_) return;
  for (uint8_t i = 0; i < kNuiLayerCount; ++i) CloseLayer(i);
}

void NuiManager::SetRectFromServer(uint8_t layer, float x, float y, float w, float h) {
  if (!ready_ || layer >= kNuiLayerCount || !layers_[layer].open) return;
  if (w > 0.0f && h > 0.0f) {
    SanitizeRect(x, y, w, h);
  } else {
    x = 0.0f, y = 0.0f, w = 1.0f, h = 1.0f;
  }
  NuiLayer& l = layers_[layer];
  l.x = x, l.y = y, l.w = w, l.h = h;
  l.texWidth = 0;
  l.texHeight = 0;
}

void NuiManager::Tick() {
  if (!ready_) return;
  for (NuiLayer& layer : layers_) {
    if (layer.open && layer.backend != nullptr) layer.backend->Tick();
  }
  size_t batchCount = 0;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    sendBatch_.swap(pageMessages_);
    batchCount = queuedCount_;
    queuedCount_ = 0;
  }
  if (batchCount != 0) {
    // One stream for the whole batch: a message past the inline bytes grows
    // it once, not once per message.
    RakNet::BitStream payload;
    for (size_t i = 0; i < batchCount; ++i) {
      const NuiPageMessage& m = sendBatch_[i];
      payload.Reset();
      payload.Write(m.layer);
      payload.Write(static_cast<uint16_t>(m.json.size()));
      payload.Write(m.json.data(), static_cast<uint32_t>(m.json.size()));
      // A refused send (no handshake yet) loses the message.
      if (deps_.sendChannel) (void)deps_.sendChannel(network::WireByte(network::ClientEvent::UiPageMessage), &payload);
    }
  }
  bool closed = false;
  for (uint8_t i = 0; i < kNuiLayerCount; ++i) {
    if (!pendingClose_[i]) continue;
    pendingClose_[i] = false;
    if (layers_[i].open) {
      CloseLayer(i);
      closed = true;
    }
  }
  if (closed) RecomputeCapture();
}

void NuiManager::Shutdown() {
  ready_ = false;
  for (NuiLayer& layer : layers_) DropLayer(layer);
  anyCapturesInput_ = false;
}

}  // namespace qv::ui
