// The loading screen's life: shown once at the server's acknowledgement,
// progress every 200 ms, closed by the page, the player or its own rules.
#include "ui/loadscreen/loadscreen.h"

#include <cstdio>

#include "core/settings/config.h"
#include "ui/loadscreen/loadscreen_text.h"
#include "ui/nui/nui_manager.h"

namespace qv::ui {

void Loadscreen::Line(core::LogLevel level, std::string_view text) {
  if (deps_.log != nullptr) deps_.log->Line(level, text);
}

// Copies the settings into the public fields. OnRequestClass opens nothing before this has run,
// because enabled starts false. Without a Config every switch is on and the built-in URL and times
// apply.
void Loadscreen::Init() {
  const core::Config* c = deps_.settings;
  enabled = c == nullptr || c->GetBool("loadscreen_enable", true);
  captureInput = c == nullptr || c->GetBool("loadscreen_capture_input", true);
  manualClose = c == nullptr || c->GetBool("loadscreen_manual_close", true);
  url = c != nullptr ? c->GetString("loadscreen_url", kLoadscreenDefaultUrl) : kLoadscreenDefaultUrl;
  const int idle = c != nullptr ? c->GetInt("loadscreen_idle_ms", kLoadscreenDefaultIdleMs) : kLoadscreenDefaultIdleMs;
  const int timeout =
      c != nullptr ? c->GetInt("loadscreen_timeout_ms", kLoadscreenDefaultTimeoutMs) : kLoadscreenDefaultTimeoutMs;
  // 0 means never; so does a negative value, which would read as ~49 days anyway.
  idleMs = idle > 0 ? static_cast<uint32_t>(idle) : std::numeric_limits<uint32_t>::max();
  // Zero can stand for never here because Tick tests timeoutMs > 0 first. idleMs has no such test,
  // so it takes the largest uint32_t instead.
  timeoutMs = timeout > 0 ? static_cast<uint32_t>(timeout) : 0u;

  if (!enabled) {
    Line(core::kLogInf, "Loadscreen: disabled (loadscreen_enable=0)");
  } else if (url.empty()) {
    enabled = false;
    Line(core::kLogInf,
         "Loadscreen: loadscreen_url is empty - loading screen off (clear the key only if you mean to disable it)");
  } else {
    // The null test comes first so that the joined text is not built without a log to take it.
    if (deps_.log != nullptr) Line(core::kLogInf, "Loadscreen: ready (url=" + url + ")");
  }
}

void Loadscreen::OnRequestClass() {
  // done stays set after a dismissal, so later acknowledgements open nothing.
  if (!enabled || open || done || url.empty() || deps_.nui == nullptr) return;
  // The URL is the player's own setting, not the server's: no server-URL check.
  const uint8_t flags = captureInput ? kNuiCapturesInput : 0;
  // The callback captures this, so the screen must outlive the layer's hold on it.
  if (!deps_.nui->OpenLayer(kLoadscreenLayer, url, flags, [this](const std::string& m) { OnPageMessage(m); })) {
    return;  // tried again at the next acknowledgement
  }
  // A page opened later on this layer gets another serial, which is how OwnsLayer tells it from
  // ours.
  openSerial_ = deps_.nui->OpenSerial(kLoadscreenLayer);
  open = true;
  shownTick = lastBusyTick = deps_.tickCount();
  // With the last send at 0, the first Tick normally sends progress at once instead of waiting out
  // the 200 ms period.
  lastProgressTick = 0;
  sawActivity = false;
  Line(core::kLogInf, "Loadscreen: shown (RequestClass)");
}

bool Loadscreen::OwnsLayer() const {
  return deps_.nui != nullptr && deps_.nui->IsOpen(kLoadscreenLayer) &&
         deps_.nui->OpenSerial(kLoadscreenLayer) == openSerial_;
}

void Loadscreen::LoseLayer() {
  open = false;
  done = true;
  // Ownership is already lost here, so a layer that is still open holds someone else's page.
  const bool replaced = deps_.nui != nullptr && deps_.nui->IsOpen(kLoadscreenLayer);
  Line(core::kLogInf, replaced ? "Loadscreen: dismissed (page replaced by the server)"
                               : "Loadscreen: dismissed (layer closed by the server)");
}

void Loadscreen::Dismiss(const char* reason) {
  if (!open) return;
  // Closing the layer now would close the server's page, not ours.
  if (!OwnsLayer()) {
    LoseLayer();
    return;
  }
  deps_.nui->RequestClose(kLoadscreenLayer);
  open = false;
  done = true;
  Line(core::kLogInf, std::string("Loadscreen: dismissed (") + (reason != nullptr ? reason : "?") + ")");
}

// Text with no page of ours to take it is dropped, not queued; the next progress message carries
// fresh numbers anyway.
void Loadscreen::SendToPage(const std::string& text) {
  if (deps_.nui == nullptr || !deps_.nui->Ready() || !OwnsLayer()) return;
  IBrowserBackend* backend = deps_.nui->Layer(kLoadscreenLayer).backend;
  if (backend != nullptr) backend->Send(text);
}

// Decides when manual mode reports ready. The closing chain at the end of Tick applies the same
// three rules with a reason for each, so a change here belongs there too. With the last busy poll
// at tick 10000, this turns true at 11500.
bool Loadscreen::Finished(const LoadscreenProgress& p, uint32_t now, uint32_t elapsed) const {
  if (sawActivity) return now - lastBusyTick >= kLoadscreenSettleMs;
  return (p.manifestsReceived > 0 && p.entriesNotCached == 0) || elapsed >= idleMs;
}

// The order matters: ownership is settled first, then ESC, then progress, then the closing rules,
// so no later step acts on a page that has replaced ours.
void Loadscreen::Tick() {
  if (!open) return;
  if (!OwnsLayer()) {
    LoseLayer();
    return;
  }
  if (deps_.escapeDown && deps_.escapeDown()) {
    if (!escLatch) {
      escLatch = true;
      Dismiss("ESC (polled)");
      return;
    }
  } else {
    escLatch = false;
  }
  const uint32_t now = deps_.tickCount();
  // One snapshot feeds both the progress message and the closing rules, so they judge the same
  // moment.
  const LoadscreenProgress p = deps_.progress ? deps_.progress() : LoadscreenProgress{};
  const bool busy = p.transfers > 0 || p.httpPending > 0;
  if (busy) {
    lastBusyTick = now;
    sawActivity = true;
  }
  if (now - lastProgressTick >= kLoadscreenProgressPeriodMs) {
    lastProgressTick = now;
    LoadscreenProgressFields f;
    f.value = ProgressPercent(p);
    f.files = static_cast<int>(p.transfers + p.httpPending);
    f.received = p.received;
    f.total = p.total;
    f.httpDone = p.httpDone;
    f.httpPending = p.httpPending;
    f.file = ProgressFileField(p.currentFile);
    ProgressMessage(f, progressText_);
    SendToPage(progressText_);
  }
  // Unsigned subtraction stays right when the 32-bit tick count wraps: shown at 4294967196 and
  // read at 200, elapsed is 300.
  const uint32_t elapsed = now - shownTick;
  if (manualClose) {
    // The player closes it; the timeout does not apply.
    if (!readySent && !busy && elapsed >= kLoadscreenGraceMs && Finished(p, now, elapsed)) {
      readySent = true;
      SendToPage(kLoadscreenReadyMessage);
      Line(core::kLogInf,
           "Loadscreen: hotovo, ale loadscreen_manual_close=1 - obrazovka zustava, dokud ji hrac nezavre (ESC)");
    }
    return;
  }
  // The grace period also bounds the timeout from below: a timeoutMs of 1000 still closes the
  // screen only at 3000 ms.
  if (elapsed < kLoadscreenGraceMs) return;
  // Tested before busy, so running downloads cannot hold the screen past the limit.
  if (timeoutMs > 0 && elapsed >= timeoutMs) {
    Dismiss("timeout");
    return;
  }
  if (busy) return;
  // Once a download has been seen, only the settle time counts. A short gap between two files
  // restarts it, and the cached and idle rules no longer apply.
  if (sawActivity) {
    if (now - lastBusyTick >= kLoadscreenSettleMs) Dismiss("downloads finished");
  } else if (p.manifestsReceived > 0 && p.entriesNotCached == 0) {
    Dismiss("everything already cached");
  } else if (elapsed >= idleMs) {
    Dismiss("nothing to download");
  }
}

void Loadscreen::OnRequestSpawn() {
  if (!manualClose && open) Dismiss("RequestSpawn");
}

// Returns true only when this press dismissed our page; false means the key was not used here. The
// press is counted and logged even with the screen closed, up to the line limit.
bool Loadscreen::OnEscapeKey() {
  ++escSeenCount;
  if (escSeenCount <= kLoadscreenEscLines) {
    char line[128];
    std::snprintf(line, sizeof line, "Loadscreen: ESC seen by the plugin (#%u) - open=%d enabled=%d done=%d",
                  static_cast<unsigned>(escSeenCount), open ? 1 : 0, enabled ? 1 : 0, done ? 1 : 0);
    Line(core::kLogInf, line);
  }
  if (!open) return false;
  if (!OwnsLayer()) {
    LoseLayer();  // the key belongs to the server's page now
    return false;
  }
  Dismiss("ESC (client-side fallback)");
  return true;
}

void Loadscreen::OpenLink(const std::string& link) {
  if (!IsPlainWebLink(link)) {
    if (linkRefusals_.ShouldLog()) Line(core::kLogWrn, "Loadscreen: openUrl rejected (not a plain http/https URL)");
    return;
  }
  // A page keeps no say over the desktop once it is dismissed, and cannot
  // launch programs faster than a player clicks.
  const uint32_t now = deps_.tickCount();
  const char* refusal = nullptr;
  if (!open) {
    refusal = "Loadscreen: openUrl refused (the loading screen is closed)";
  } else if (linkLaunched_ && now - lastLinkTick_ < kLoadscreenLinkPeriodMs) {
    refusal = "Loadscreen: openUrl refused (one link per second)";
  }
  if (refusal != nullptr) {
    if (linkRefusals_.ShouldLog()) Line(core::kLogWrn, refusal);
    return;
  }
  // Recorded before the shell is called, so a failed launch uses up the second as well.
  linkLaunched_ = true;
  lastLinkTick_ = now;
  if (!deps_.shellOpen || !deps_.shellOpen(link)) {
    if (linkRefusals_.ShouldLog()) Line(core::kLogWrn, "Loadscreen: openUrl - the shell did not open the link");
  }
}

void Loadscreen::OnPageMessage(std::string_view message) {
  // A message without a name yields "" and matches neither branch, so it is ignored.
  JsonGetString(message, "name", pageName_);
  if (pageName_ == "openUrl") {
    JsonGetString(message, "url", pageLink_);
    OpenLink(pageLink_);
  } else if (pageName_ == "closeLoadscreen") {
    // The layer forwards only its opener's page, so it is ours to close; the
    // check keeps a stray caller from closing the server's page.
    if (OwnsLayer()) deps_.nui->RequestClose(kLoadscreenLayer);
    open = false;
    done = true;
    Line(core::kLogInf, "Loadscreen: dismissed (page requested close)");
  }
}

}  // namespace qv::ui
