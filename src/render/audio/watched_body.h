#pragma once
// A station's response as the worker watches it while the decoder reads it:
// how many bytes came (a long download is no stall) and whether it was read
// to the end it announced (a file: the same bytes would end the same way).
#include <atomic>
#include <cstdint>
#include <memory>

#include "render/audio/stream_body.h"

namespace qv::render {

// Shared by the body, which the decoder owns, and the worker.
struct BodyWatch {
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> readToItsEnd{false};
};

class WatchedBody final : public StreamBody {
 public:
  WatchedBody(std::unique_ptr<StreamBody> body, std::shared_ptr<BodyWatch> watch)
      : body_(std::move(body)), watch_(std::move(watch)) {}
  bool Read(uint8_t* out, uint32_t size, uint32_t* got) override;
  int64_t Length() const override { return body_->Length(); }
  const std::string& ContentType() const override { return body_->ContentType(); }
  const std::string& Url() const override { return body_->Url(); }

 private:
  std::unique_ptr<StreamBody> body_;
  std::shared_ptr<BodyWatch> watch_;
  uint64_t read_ = 0;
};

}  // namespace qv::render
