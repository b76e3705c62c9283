// The component model: TObject with its class chain, TComponent with owner and owned components,
// string lists, points, rectangles and the common event types.
#pragma once

#include <memory>
#include <typeinfo>
#include <vector>

#include "vcl/property.h"
#include "vcl/sysutils.h"

class TObject;
class TComponent;

using TNotifyEvent = kvvcl::Closure<void(TObject* Sender)>;

// A class of the VCL layer as seen at run time: its name and its parent class.
class TMetaClass {
 public:
  TMetaClass(const char* name, const TMetaClass* parent, const std::type_info& type)
      : name_(name), parent_(parent), type_(&type) {}
  String ClassName() const { return String(name_); }
  const TMetaClass* ClassParent() const { return parent_; }
  bool InheritsFrom(const TMetaClass* other) const;
  const std::type_info& TypeInfo() const { return *type_; }

 private:
  const char* name_;
  const TMetaClass* parent_;
  const std::type_info* type_;
};
using TClass = const TMetaClass*;

// Declares the run-time class of a VCL class (and of a form class that wants its own name).
#define VCL_DECLARE_CLASS(Name, Parent)                                                      \
 public:                                                                                    \
  static TClass StaticClass() {                                                             \
    static const TMetaClass meta(#Name, Parent::StaticClass(), typeid(Name));               \
    return &meta;                                                                           \
  }                                                                                         \
  TClass ClassType() const override { return StaticClass(); }                               \
                                                                                            \
 private:

class TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  static TClass StaticClass();
  virtual TClass ClassType() const { return StaticClass(); }
  // The name of the object's class; a class derived outside the layer without its own declaration is
  // named after its C++ type and has the nearest declared class as parent.
  String ClassName() const;
  TClass ClassParent() const;
  bool InheritsFrom(TClass cls) const;
  bool InheritsFrom(const String& className) const;

  // Runs BeforeDestruction, then deletes the object.
  void Free();
  // Called before the destructors run: what a destroying object still tells its handlers.
  virtual void BeforeDestruction() {}
  virtual void AfterConstruction() {}
};

class TPersistent : public TObject {
  VCL_DECLARE_CLASS(TPersistent, TObject)
 public:
  virtual void Assign(TPersistent* source);
};

enum TComponentStateEnum { csLoading, csReading, csDestroying, csDesigning, csFreeNotification };
using TComponentState = kvvcl::Set<TComponentStateEnum>;

class TComponent : public TPersistent {
  VCL_DECLARE_CLASS(TComponent, TPersistent)
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  void BeforeDestruction() override;

  TComponent* GetOwner() const { return owner_; }
  String GetName() const { return name_; }
  virtual void SetName(const String& name);
  int GetComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* GetComponent(int index) const;
  int GetComponentIndex() const;
  TComponentState GetComponentState() const { return state_; }
  int GetTag() const { return tag_; }
  void SetTag(const int& tag) { tag_ = tag; }

  kvvcl::Property<TComponent, TComponent*, &TComponent::GetOwner> Owner{this};
  kvvcl::Property<TComponent, String, &TComponent::GetName, &TComponent::SetName> Name{this};
  kvvcl::Property<TComponent, int, &TComponent::GetComponentCount> ComponentCount{this};
  kvvcl::IndexedProperty<TComponent, TComponent*, int, &TComponent::GetComponent> Components{this};
  kvvcl::Property<TComponent, int, &TComponent::GetComponentIndex> ComponentIndex{this};
  kvvcl::Property<TComponent, TComponentState, &TComponent::GetComponentState> ComponentState{this};
  kvvcl::Property<TComponent, int, &TComponent::GetTag, &TComponent::SetTag> Tag{this};

  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  // Destroys the owned components, the last created first.
  void DestroyComponents();
  TComponent* FindComponent(const String& name) const;

 protected:
  bool Destroying() const { return state_.Contains(csDestroying); }

 private:
  TComponent* owner_ = nullptr;
  String name_;
  std::vector<TComponent*> components_;
  TComponentState state_;
  int tag_ = 0;
};

// A list of strings with an object per string.
class TStrings : public TPersistent {
  VCL_DECLARE_CLASS(TStrings, TPersistent)
 public:
  virtual int GetCount() const = 0;
  virtual String Get(int index) const = 0;
  virtual void Put(int index, const String& s) = 0;
  virtual TObject* GetObject(int index) const = 0;
  virtual void PutObject(int index, TObject* object) = 0;
  virtual void Insert(int index, const String& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  int Add(const String& s);
  int AddObject(const String& s, TObject* object);
  void InsertObject(int index, const String& s, TObject* object);
  int IndexOf(const String& s) const;
  void Assign(TPersistent* source) override;
  void AddStrings(TStrings* strings);
  String GetText() const;
  void SetText(const String& text);
  String GetCommaText() const;
  void BeginUpdate() {}
  void EndUpdate() {}
  String operator[](int index) const { return Get(index); }

  kvvcl::Property<TStrings, int, &TStrings::GetCount> Count{this};
  kvvcl::IndexedProperty<TStrings, String, int, &TStrings::Get, &TStrings::Put> Strings{this};
  kvvcl::IndexedProperty<TStrings, TObject*, int, &TStrings::GetObject, &TStrings::PutObject> Objects{this};
  kvvcl::Property<TStrings, String, &TStrings::GetText, &TStrings::SetText> Text{this};
  kvvcl::Property<TStrings, String, &TStrings::GetCommaText> CommaText{this};

 protected:
  void CheckIndex(int index, int limit) const;
};

class TStringList : public TStrings {
  VCL_DECLARE_CLASS(TStringList, TStrings)
 public:
  TStringList() = default;
  int GetCount() const override { return static_cast<int>(items_.size()); }
  String Get(int index) const override;
  void Put(int index, const String& s) override;
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* object) override;
  void Insert(int index, const String& s) override;
  void Delete(int index) override;
  void Clear() override;
  void Sort();

  // Runs after every change of the list (the controls that show a list use it).
  TNotifyEvent OnChange;

 protected:
  virtual void Changed();

 private:
  struct Item {
    String text;
    TObject* object = nullptr;
  };
  std::vector<Item> items_;
};

struct TPoint {
  int x = 0;
  int y = 0;
  TPoint() = default;
  TPoint(int ax, int ay) : x(ax), y(ay) {}
  bool operator==(const TPoint&) const = default;
};

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  TRect() = default;
  TRect(int l, int t, int r, int b) : Left(l), Top(t), Right(r), Bottom(b) {}
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

inline TPoint Point(int x, int y) { return TPoint(x, y); }
inline TRect Rect(int l, int t, int r, int b) { return TRect(l, t, r, b); }
