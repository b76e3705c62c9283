// Properties and closures: what lets form code write `CheckBox1->Checked = true;` and bind
// `btnOK->OnClick = {this, &TMainForm::btnOKClick};`.
//
// A property is a member object that forwards reads to a getter and writes to a setter of its owner.
// It converts to its value, so it takes part in expressions like the value itself; Get() gives the
// value where a member of it is needed (`Label1->Caption.Get().Length()`).
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace kvvcl {

template <class C, class T, auto Getter, auto Setter = nullptr>
class Property {
 public:
  explicit Property(C* owner) : owner_(owner) {}
  Property(const Property&) = delete;

  T Get() const { return (owner_->*Getter)(); }
  operator T() const { return Get(); }
  T operator->() const
    requires std::is_pointer_v<T>
  {
    return Get();
  }

  Property& operator=(const T& value) {
    static_assert(!std::is_null_pointer_v<decltype(Setter)>, "read-only property");
    if constexpr (!std::is_null_pointer_v<decltype(Setter)>) (owner_->*Setter)(value);
    return *this;
  }
  Property& operator=(const Property& other) { return *this = other.Get(); }
  template <class U>
    requires(std::is_convertible_v<U, T> && !std::is_same_v<std::decay_t<U>, T>)
  Property& operator=(U&& value) {
    return *this = static_cast<T>(std::forward<U>(value));
  }
  template <class U>
  Property& operator+=(const U& v) { return *this = static_cast<T>(Get() + v); }
  template <class U>
  Property& operator-=(const U& v) { return *this = static_cast<T>(Get() - v); }
  Property& operator++() { return *this = static_cast<T>(Get() + 1); }
  Property& operator--() { return *this = static_cast<T>(Get() - 1); }

 private:
  C* owner_;
};

// An indexed property: `Items->Strings[i]`, `Components[i]`.
template <class C, class T, class I, auto Getter, auto Setter = nullptr>
class IndexedProperty {
 public:
  class Ref {
   public:
    Ref(C* owner, I index) : owner_(owner), index_(index) {}
    T Get() const { return (owner_->*Getter)(index_); }
    operator T() const { return Get(); }
    T operator->() const
      requires std::is_pointer_v<T>
    {
      return Get();
    }
    Ref& operator=(const T& value) {
      static_assert(!std::is_null_pointer_v<decltype(Setter)>, "read-only property");
      if constexpr (!std::is_null_pointer_v<decltype(Setter)>) (owner_->*Setter)(index_, value);
      return *this;
    }
    Ref& operator=(const Ref& other) { return *this = other.Get(); }

   private:
    C* owner_;
    I index_;
  };

  explicit IndexedProperty(C* owner) : owner_(owner) {}
  IndexedProperty(const IndexedProperty&) = delete;
  Ref operator[](I index) const { return Ref(owner_, index); }

 private:
  C* owner_;
};

// A closure: an event handler, bound to a member function of an object or any callable.
template <class Sig>
class Closure;

template <class R, class... A>
class Closure<R(A...)> {
 public:
  Closure() = default;
  Closure(std::nullptr_t) {}
  template <class F>
    requires(std::is_invocable_r_v<R, F&, A...> && !std::is_same_v<std::decay_t<F>, Closure> &&
             !std::is_null_pointer_v<std::decay_t<F>>)
  Closure(F f) : fn_(std::move(f)) {}
  template <class Obj, class Base>
    requires std::is_base_of_v<Base, Obj>
  Closure(Obj* object, R (Base::*method)(A...))
      : fn_([object, method](A... args) -> R { return (object->*method)(std::forward<A>(args)...); }) {}

  explicit operator bool() const { return static_cast<bool>(fn_); }
  bool operator==(std::nullptr_t) const { return !fn_; }
  R operator()(A... args) const { return fn_(std::forward<A>(args)...); }

 private:
  std::function<R(A...)> fn_;
};

// A set of enumeration values, as the VCL's Set<> (`TShiftState() << ssShift`).
template <class E>
class Set {
 public:
  Set() = default;
  Set(std::initializer_list<E> values) {
    for (E v : values) *this << v;
  }
  Set& operator<<(E v) {
    bits_ |= Bit(v);
    return *this;
  }
  Set& operator>>(E v) {
    bits_ &= ~Bit(v);
    return *this;
  }
  bool Contains(E v) const { return (bits_ & Bit(v)) != 0; }
  bool Empty() const { return bits_ == 0; }
  bool operator==(const Set&) const = default;

 private:
  static unsigned long long Bit(E v) { return 1ull << static_cast<unsigned>(v); }
  unsigned long long bits_ = 0;
};

}  // namespace kvvcl
