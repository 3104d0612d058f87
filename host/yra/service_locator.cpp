/*
 * Finds services by the pair of interface id and parameter, and puts its own tracer and allocator
 * into the table at construction. GetInterface looks at the refusals before the table, under the
 * one mutex that guards all three maps. The tracer opens records that gather text up to a fixed
 * capacity and go to the host's trace on commit.
 */
#include "host/yra/service_locator.h"

#include <string>

#include "host/runtime/host.h"

namespace host {

// Component trace records end up in the host's trace sink beside the plug-in's own lines, with
// no object (they come from the component framework, not from a host object).
class ServiceLocator::ComponentTracer final : public yra::ITracer {
 public:
  explicit ComponentTracer(Host& host) : host_(host) {}

  // The count is fixed because the locator deletes the tracer itself; Release does not.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }

  yra::result_t OpenRecord(uint32_t level, uint32_t buffer_size,
                           yra::ITraceRecord** record) override {
    if (!record) return ts::errParameterInvalid;
    *record = new (std::nothrow) Record(host_, level, buffer_size);
    return *record ? ts::kOk : ts::errNoMemory;
  }

 private:
  // Ends with one call of Commit or Discard; both delete the record, so it must not be touched
  // afterwards.
  class Record final : public yra::ITraceRecord {
   public:
    Record(Host& host, uint32_t level, uint32_t capacity)
        : host_(host), level_(level), capacity_(capacity) {}
    yra::result_t Write(const char* text) override {
      if (!text) return ts::errParameterInvalid;
      // Keep room for the terminator the buffer would hold.
      const size_t room = capacity_ > text_.size() + 1 ? capacity_ - text_.size() - 1 : 0;
      // Text beyond the room is dropped and Write still succeeds: with capacity 8 and 5 characters
      // held, room is 2, so "abcd" adds "ab".
      text_.append(text, std::min(room, std::char_traits<char>::length(text)));
      return ts::kOk;
    }
    yra::result_t Commit() override {
      host_.AddTrace(nullptr, level_, std::move(text_));
      delete this;
      return ts::kOk;
    }
    void Discard() override { delete this; }

   private:
    Host& host_;
    uint32_t level_;
    uint32_t capacity_;
    std::string text_;
  };

  Host& host_;
};

ServiceLocator::ServiceLocator(Host& host) : tracer_(new ComponentTracer(host)) {
  services_[{yra::IID_TRACER, 0}] = tracer_;
  services_[{yra::IID_ALLOCATOR, 0}] = &allocator_;
}

ServiceLocator::~ServiceLocator() {
  delete tracer_;
}

yra::result_t ServiceLocator::GetInterface(yra::iid_t iid, uint32_t parameter, void** object) {
  if (!object) return ts::errParameterInvalid;
  *object = nullptr;
  std::lock_guard lock(mutex_);
  // A refusal of the whole interface wins over one for a single parameter.
  if (auto r = refused_.find(iid); r != refused_.end()) return r->second;
  if (auto r = refused_parameters_.find({iid, parameter}); r != refused_parameters_.end())
    return r->second;
  auto it = services_.find({iid, parameter});
  if (it == services_.end()) return ts::errNotFound;
  // Still under the lock, so Unregister cannot take the entry out between the lookup and the new
  // reference.
  it->second->AddRef();
  *object = it->second;
  return ts::kOk;
}

void ServiceLocator::Register(yra::iid_t iid, yra::IObject* service, uint32_t parameter) {
  std::lock_guard lock(mutex_);
  // A second registration under the same pair replaces the first.
  services_[{iid, parameter}] = service;
}

void ServiceLocator::Unregister(yra::iid_t iid, uint32_t parameter) {
  std::lock_guard lock(mutex_);
  services_.erase({iid, parameter});
}

void ServiceLocator::Refuse(yra::iid_t iid, yra::result_t code) {
  std::lock_guard lock(mutex_);
  // The service stays registered meanwhile, so code 0 brings it back.
  if (code)
    refused_[iid] = code;
  else
    refused_.erase(iid);
}

void ServiceLocator::Refuse(yra::iid_t iid, uint32_t parameter, yra::result_t code) {
  std::lock_guard lock(mutex_);
  if (code)
    refused_parameters_[{iid, parameter}] = code;
  else
    refused_parameters_.erase({iid, parameter});
}

yra::ITracer& ServiceLocator::Tracer() {
  return *tracer_;
}

}  // namespace host
