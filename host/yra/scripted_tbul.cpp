/*
 * Answers URL lookups from a table that a test fills. CreateChecker notes the parameters and hands
 * out a checker; CheckUrl notes the URL and looks it up in the table. Service and checkers work on
 * one shared state under one mutex, so a new answer reaches checkers that already exist, and the
 * state lives on while a checker is still held.
 */
#include "host/yra/scripted_tbul.h"

#include <mutex>

#include "host/yra/service_locator.h"
#include "sdk/tessel/result_codes.h"

namespace host {

struct ScriptedTbul::State {
  mutable std::mutex mutex;
  std::map<std::string, Answer> answers;
  yra::result_t create_failure = 0;
  std::vector<yra::TbulCheckerParams> checkers;
  std::vector<std::string> lookups;
  uint32_t service_refs = 0;
  uint32_t checker_refs = 0;
};

namespace {

class Checker final : public yra::ITbulChecker {
 public:
  explicit Checker(std::shared_ptr<ScriptedTbul::State> state) : state_(std::move(state)) {}

  uint32_t AddRef() override {
    std::lock_guard lock(state_->mutex);
    ++state_->checker_refs;
    return ++refs_;
  }
  uint32_t Release() override {
    uint32_t left = 0;
    {
      std::lock_guard lock(state_->mutex);
      --state_->checker_refs;
      left = --refs_;
    }
    // Outside the lock, because the checker may hold the last pointer to the state and with it the
    // mutex.
    if (left == 0) delete this;
    return left;
  }

  yra::result_t CheckUrl(const char* url, yra::TbulLookupResult* result) override {
    // Calls with a null argument are turned away before the record and do not show up in Lookups.
    if (!url || !result) return ts::errParameterInvalid;
    std::lock_guard lock(state_->mutex);
    state_->lookups.emplace_back(url);
    // The match is on the exact text: an answer for "a/b" covers neither "a/b/" nor "A/b".
    auto it = state_->answers.find(url);
    if (it == state_->answers.end()) {
      *result = {};
      return ts::kOk;
    }
    // A scripted failure leaves *result as the caller had it.
    if (ts::Failed(it->second.failure)) return it->second.failure;
    *result = {it->second.detected, it->second.category};
    return ts::kOk;
  }

 private:
  ~Checker() = default;
  std::shared_ptr<ScriptedTbul::State> state_;
  // Starts at 0; CreateChecker takes the first reference through AddRef, which raises checker_refs
  // with it.
  uint32_t refs_ = 0;  // guarded by the state's mutex
};

}  // namespace

ScriptedTbul::ScriptedTbul(ServiceLocator& locator)
    : locator_(locator), state_(std::make_shared<State>()) {
  locator_.Register(yra::IID_TBUL, this);
}

ScriptedTbul::~ScriptedTbul() {
  locator_.Unregister(yra::IID_TBUL);
}

uint32_t ScriptedTbul::AddRef() {
  std::lock_guard lock(state_->mutex);
  return ++state_->service_refs;
}

uint32_t ScriptedTbul::Release() {
  std::lock_guard lock(state_->mutex);
  return --state_->service_refs;  // the test owns the service; references are only counted
}

yra::result_t ScriptedTbul::CreateChecker(const yra::TbulCheckerParams& params,
                                          yra::ITbulChecker** checker) {
  if (!checker) return ts::errParameterInvalid;
  *checker = nullptr;
  {
    // The lock must end with this block: AddRef below takes the same mutex.
    std::lock_guard lock(state_->mutex);
    state_->checkers.push_back(params);
    if (ts::Failed(state_->create_failure)) return state_->create_failure;
  }
  auto* made = new Checker(state_);
  made->AddRef();
  *checker = made;
  return ts::kOk;
}

void ScriptedTbul::Script(const std::string& url, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers[url] = answer;
}

void ScriptedTbul::FailCreateChecker(yra::result_t code) {
  std::lock_guard lock(state_->mutex);
  state_->create_failure = code;
}

std::vector<yra::TbulCheckerParams> ScriptedTbul::CheckersCreated() const {
  std::lock_guard lock(state_->mutex);
  return state_->checkers;
}

std::vector<std::string> ScriptedTbul::Lookups() const {
  std::lock_guard lock(state_->mutex);
  return state_->lookups;
}

uint32_t ScriptedTbul::ServiceReferences() const {
  std::lock_guard lock(state_->mutex);
  return state_->service_refs;
}

uint32_t ScriptedTbul::CheckerReferences() const {
  std::lock_guard lock(state_->mutex);
  return state_->checker_refs;
}

}  // namespace host
