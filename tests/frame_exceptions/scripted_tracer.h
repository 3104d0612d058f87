// A component service locator whose tracer keeps the committed records in memory, and whose
// answer to the tracer query can be scripted to fail.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sdk/tessel/result_codes.h"
#include "sdk/yra/tracer.h"

namespace as_test {

struct TraceLine {
  uint32_t level;
  uint32_t buffer_size;
  std::string text;
};

class RecordingTracer final : public yra::ITracer {
 public:
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }

  yra::result_t OpenRecord(uint32_t level, uint32_t buffer_size,
                           yra::ITraceRecord** record) override {
    ++opened;
    if (ts::Failed(open_answer)) {
      *record = nullptr;
      return open_answer;
    }
    *record = new Record(*this, {level, buffer_size, {}});
    return ts::kOk;
  }

  yra::result_t open_answer = ts::kOk;  // a failure here refuses every record
  int opened = 0;
  std::vector<TraceLine> committed;
  int discarded = 0;
  int references = 0;

 private:
  class Record final : public yra::ITraceRecord {
   public:
    Record(RecordingTracer& tracer, TraceLine line) : tracer_(tracer), line_(std::move(line)) {}

    yra::result_t Write(const char* text) override {
      line_.text += text;
      // Room for the terminator, as a fixed buffer would have.
      if (line_.buffer_size && line_.text.size() >= line_.buffer_size)
        line_.text.resize(line_.buffer_size - 1);
      return ts::kOk;
    }
    yra::result_t Commit() override {
      tracer_.committed.push_back(line_);
      delete this;
      return ts::kOk;
    }
    void Discard() override {
      ++tracer_.discarded;
      delete this;
    }

   private:
    RecordingTracer& tracer_;
    TraceLine line_;
  };
};

class ScriptedLocator final : public yra::IServiceLocator {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }

  yra::result_t GetInterface(yra::iid_t iid, uint32_t, void** object) override {
    queried.push_back(iid);
    *object = nullptr;
    if (ts::Failed(answer)) return answer;
    if (iid != yra::IID_TRACER) return ts::errInterfaceNotSupported;
    if (!answer_without_object) {
      tracer.AddRef();
      *object = static_cast<yra::ITracer*>(&tracer);
    }
    return answer;
  }

  yra::result_t answer = ts::kOk;  // a failure here makes every query fail with it
  bool answer_without_object = false;
  std::vector<yra::iid_t> queried;
  RecordingTracer tracer;
};

}  // namespace as_test
