// Exceptions of the component-framework code. They never cross an interface: the boundary
// handlers (boundary.h) turn them into result codes and trace them.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "plugin/frame/throw_site.h"
#include "sdk/yra/base.h"

// Throws a framework exception that remembers where it was thrown.
#define YRA_THROW(Type, ...) throw Type(__FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace yra {

class Exception : public std::exception {
 public:
  Exception(const char* file, int32_t line, std::u16string description = {});
  // Clones the nested exception, so that a copy thrown on lives on its own.
  Exception(const Exception& other);
  Exception& operator=(const Exception&) = delete;
  ~Exception() override;

  // The class name.
  const char* what() const noexcept override;
  virtual std::u16string DescriptionText() const;
  [[noreturn]] virtual void Throw() const = 0;
  // A heap copy of the most derived class.
  virtual std::unique_ptr<Exception> Clone() const = 0;

  // Class name, description text and throw site, as the boundary handlers trace it.
  std::u16string DisplayText() const;

  const std::string& File() const noexcept { return file_; }
  int32_t Line() const noexcept { return line_; }
  const std::u16string& Description() const noexcept { return description_; }
  const Exception* Nested() const noexcept { return nested_.get(); }
  void SetNested(const Exception& nested) { nested_ = nested.Clone(); }

 private:
  std::string file_;
  int32_t line_;
  int32_t reserved_ = 0;
  std::u16string description_;
  std::unique_ptr<Exception> nested_;
};

// The generic layer: copy, rethrow and clone for the concrete class, so that a handler holding
// only an Exception& can keep or rethrow the exception without slicing it.
template <class Derived, class Base>
class ExceptionT : public Base {
 public:
  using Base::Base;

  const char* what() const noexcept override { return Derived::kName; }
  [[noreturn]] void Throw() const override { throw static_cast<const Derived&>(*this); }
  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
};

class ResultCodeException : public ExceptionT<ResultCodeException, Exception> {
 public:
  static constexpr const char kName[] = "ResultCodeException";

  ResultCodeException(const char* file, int32_t line, result_t code,
                      std::u16string description = {});

  // The description, then the code in hexadecimal and its text.
  std::u16string DescriptionText() const override;
  result_t Code() const noexcept { return code_; }

 private:
  result_t code_;
};

class CheckFailedException : public ExceptionT<CheckFailedException, Exception> {
 public:
  static constexpr const char kName[] = "CheckFailedException";
  using ExceptionT::ExceptionT;
};

class CheckResultFailedException
    : public ExceptionT<CheckResultFailedException, ResultCodeException> {
 public:
  static constexpr const char kName[] = "CheckResultFailedException";
  using ExceptionT::ExceptionT;
};

class GetInterfaceException : public ExceptionT<GetInterfaceException, ResultCodeException> {
 public:
  static constexpr const char kName[] = "GetInterfaceException";

  GetInterfaceException(const char* file, int32_t line, iid_t iid, result_t code);

  // The result-code text, then the interface id in hexadecimal.
  std::u16string DescriptionText() const override;
  iid_t Iid() const noexcept { return iid_; }

 private:
  iid_t iid_;
};

// Contract violations come from framework code outside the plug-in; the boundary handlers know
// them and answer each with its own code.
class RequireViolation : public ExceptionT<RequireViolation, Exception> {
 public:
  static constexpr const char kName[] = "RequireViolation";
  using ExceptionT::ExceptionT;
};

class InvariantViolation : public ExceptionT<InvariantViolation, Exception> {
 public:
  static constexpr const char kName[] = "InvariantViolation";
  using ExceptionT::ExceptionT;
};

class EnsureViolation : public ExceptionT<EnsureViolation, Exception> {
 public:
  static constexpr const char kName[] = "EnsureViolation";
  using ExceptionT::ExceptionT;
};

// A fault of the plug-in's own logic. It is a standard exception, so the boundary answers it as
// one and traces its description.
class LogicError : public std::logic_error {
 public:
  explicit LogicError(const char* description, as::ThrowSite where = as::ThrowSite::Here());

  const char* File() const noexcept { return where_.file; }
  int32_t Line() const noexcept { return where_.line; }
  const char* Function() const noexcept { return where_.function; }

 private:
  as::ThrowSite where_;
};

}  // namespace yra
