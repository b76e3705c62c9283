// TObject's class chain, TComponent ownership, string lists.
#include "vcl/classes.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

// Walks from this class up through each parent to the root, so a class counts as inheriting from
// itself.
bool TMetaClass::InheritsFrom(const TMetaClass* other) const {
  for (auto* c = this; c; c = c->parent_) {
    if (c == other) return true;
  }
  return false;
}

TClass TObject::StaticClass() {
  static const TMetaClass meta("TObject", nullptr, typeid(TObject));
  return &meta;
}

// When the dynamic type is exactly the registered class, its registered name is used. A derived
// C++ type with no meta class of its own gets its demangled name, cut after the last "::", so
// "kvvcl::detail::Foo" gives "Foo". If demangling fails, the raw type name is used instead.
String TObject::ClassName() const {
  const std::type_info& actual = typeid(*this);
  if (actual == ClassType()->TypeInfo()) return ClassType()->ClassName();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(actual.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : actual.name();
  if (const auto p = name.rfind("::"); p != std::string::npos) name = name.substr(p + 2);
  return String(name);
}

// For an object of an unregistered subclass, ClassName reports the C++ name, so the registered
// class itself becomes the parent. Otherwise the registered class's own parent is returned.
TClass TObject::ClassParent() const {
  if (typeid(*this) != ClassType()->TypeInfo()) return ClassType();
  return ClassType()->ClassParent();
}

bool TObject::InheritsFrom(TClass cls) const { return ClassType()->InheritsFrom(cls); }

// Checks the object's own name, then each name up the same chain that ClassParent gives.
bool TObject::InheritsFrom(const String& className) const {
  if (ClassName() == className) return true;
  for (TClass c = ClassParent(); c; c = c->ClassParent()) {
    if (c->ClassName() == className) return true;
  }
  return false;
}

// Runs BeforeDestruction and then deletes this object, so it may only be called on objects created
// with new.
void TObject::Free() {
  BeforeDestruction();
  delete this;
}

void TPersistent::Assign(TPersistent* source) {
  throw EConvertError("Cannot assign a " + (source ? source->ClassName() : String("nil")) + " to a " + ClassName());
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

// The component is marked as destroying before its owned components are freed. It is then unlinked
// from its owner, so the owner's list never keeps a freed pointer.
TComponent::~TComponent() {
  state_ << csDestroying;
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::BeforeDestruction() {
  state_ << csDestroying;
}

void TComponent::SetName(const String& name) { name_ = name; }

TComponent* TComponent::GetComponent(int index) const {
  if (index < 0 || index >= GetComponentCount()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  return components_[static_cast<std::size_t>(index)];
}

int TComponent::GetComponentIndex() const {
  if (!owner_) return -1;
  const auto& list = owner_->components_;
  const auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// Inserting a component into its current owner does nothing. Taking it from another owner removes
// it there first, so a component sits in at most one owner's list.
void TComponent::InsertComponent(TComponent* component) {
  if (!component || component->owner_ == this) return;
  if (component->owner_) component->owner_->RemoveComponent(component);
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* component) {
  std::erase(components_, component);
  if (component && component->owner_ == this) component->owner_ = nullptr;
}

// Frees the components from the back of the list. Each one is unlinked before deletion, so its
// destructor finds no owner to call back. BeforeDestruction is skipped when it has already run,
// for example through Free.
void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    RemoveComponent(last);
    if (!last->state_.Contains(csDestroying)) last->BeforeDestruction();
    delete last;
  }
}

// The comparison ignores case, and the first match in insertion order wins.
TComponent* TComponent::FindComponent(const String& name) const {
  for (auto* c : components_) {
    if (SameText(c->name_, name)) return c;
  }
  return nullptr;
}

// Insert passes count + 1 as the limit, so that an index equal to the count means appending.
void TStrings::CheckIndex(int index, int limit) const {
  if (index < 0 || index >= limit) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
}

int TStrings::Add(const String& s) {
  const int index = GetCount();
  Insert(index, s);
  return index;
}

int TStrings::AddObject(const String& s, TObject* object) {
  const int index = Add(s);
  PutObject(index, object);
  return index;
}

void TStrings::InsertObject(int index, const String& s, TObject* object) {
  Insert(index, s);
  PutObject(index, object);
}

int TStrings::IndexOf(const String& s) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (SameText(Get(i), s)) return i;
  }
  return -1;
}

// Assigning a list to itself returns early, because Clear would otherwise empty the source before
// copying.
void TStrings::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TStrings*>(source);
  if (!other) return TPersistent::Assign(source);
  if (other == this) return;
  Clear();
  AddStrings(other);
}

void TStrings::AddStrings(TStrings* strings) {
  // Adding a list to itself is refused, because the loop's count would grow with each added line.
  if (!strings || strings == this) return;
  for (int i = 0; i < strings->GetCount(); ++i) AddObject(strings->Get(i), strings->GetObject(i));
}

String TStrings::GetText() const {
  std::string out;
  for (int i = 0; i < GetCount(); ++i) out += Get(i).str() + "\r\n";
  return String(std::move(out));
}

// Splits at LF and drops one CR just before it. A last line without a line break is still added,
// but a trailing break adds no empty line: "a\r\nb\n" gives "a" and "b", and "\n" alone gives one
// empty line.
void TStrings::SetText(const String& text) {
  Clear();
  std::string line;
  for (char c : text.str()) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Add(String(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) Add(String(line));
}

// An entry is quoted when it is empty or holds a space, comma or quote, and inner quotes are
// doubled. For example, the entries x, a b and q"r give x,"a b","q""r".
String TStrings::GetCommaText() const {
  std::string out;
  for (int i = 0; i < GetCount(); ++i) {
    if (i) out += ',';
    const std::string s = Get(i).str();
    if (s.find_first_of(" ,\"") != std::string::npos || s.empty()) {
      out += '"';
      for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
      out += '"';
    } else {
      out += s;
    }
  }
  return String(std::move(out));
}

String TStringList::Get(int index) const {
  CheckIndex(index, GetCount());
  return items_[static_cast<std::size_t>(index)].text;
}

void TStringList::Put(int index, const String& s) {
  CheckIndex(index, GetCount());
  items_[static_cast<std::size_t>(index)].text = s;
  Changed();
}

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index, GetCount());
  return items_[static_cast<std::size_t>(index)].object;
}

// Setting an object fires no OnChange; only text changes do.
void TStringList::PutObject(int index, TObject* object) {
  CheckIndex(index, GetCount());
  items_[static_cast<std::size_t>(index)].object = object;
}

// The index may equal the count, which appends. The new entry's object starts as null.
void TStringList::Insert(int index, const String& s) {
  CheckIndex(index, GetCount() + 1);
  items_.insert(items_.begin() + index, Item{s, nullptr});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index, GetCount());
  items_.erase(items_.begin() + index);
  Changed();
}

// Clearing an already empty list fires no OnChange.
void TStringList::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

// Stable and case-insensitive, so entries equal apart from case keep their order.
void TStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return CompareText(a.text, b.text) < 0; });
  Changed();
}

void TStringList::Changed() {
  if (OnChange) OnChange(this);
}
