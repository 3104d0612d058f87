// A scripted TBUL service for tests: each URL answers what the test says (a detected flag and
// a category, or a failure), every other URL is unknown. It registers itself in the service
// locator for as long as it lives and records what it is asked.
//
// Every call is safe from any thread. Checkers share the service's script and record; a
// checker still held when the service goes away keeps working on what it had.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/yra/tbul.h"

namespace host {

class ServiceLocator;

class ScriptedTbul final : public yra::ITbulService {
 public:
  struct Answer {
    uint8_t detected = 0;
    uint8_t category = yra::kTbulCategoryUnknown;
    yra::result_t failure = 0;  // a failure code the lookup answers instead, 0 none
  };

  explicit ScriptedTbul(ServiceLocator& locator);
  ~ScriptedTbul();
  ScriptedTbul(const ScriptedTbul&) = delete;
  ScriptedTbul& operator=(const ScriptedTbul&) = delete;

  uint32_t AddRef() override;
  uint32_t Release() override;
  yra::result_t CreateChecker(const yra::TbulCheckerParams& params,
                              yra::ITbulChecker** checker) override;

  // ---- the script ------------------------------------------------------------------------
  void Script(const std::string& url, Answer answer);
  void FailCreateChecker(yra::result_t code);  // 0 switches it off

  // ---- what happened ---------------------------------------------------------------------
  // The parameters of every checker asked for, made or refused.
  std::vector<yra::TbulCheckerParams> CheckersCreated() const;
  std::vector<std::string> Lookups() const;  // every URL looked up, in order, by any checker
  // References handed out and not given back: to the service, and to all its checkers.
  uint32_t ServiceReferences() const;
  uint32_t CheckerReferences() const;

  struct State;

 private:
  ServiceLocator& locator_;
  std::shared_ptr<State> state_;
};

}  // namespace host
