/*
 * CObject: the root of the framework's classes, with run-time class
 * information and the two diagnostic operations.
 *
 * Promises: every class that declares itself with ORVAK_DECLARE_DYNAMIC
 * answers GetRuntimeClass() with a static record naming the class and its
 * base, so IsKindOf walks the chain. The records are static and never freed.
 * CDumpContext writes diagnostic text to a stdio stream it does not own.
 */
#ifndef ORVAK_FRAMEWORK_OBJECT_H
#define ORVAK_FRAMEWORK_OBJECT_H

#include <cstdio>

struct CRuntimeClass {
    const char *m_lpszClassName;
    const CRuntimeClass *m_pBaseClass; // null for CObject

    bool IsDerivedFrom(const CRuntimeClass *base) const;
};

class CDumpContext {
  public:
    explicit CDumpContext(FILE *stream = stderr) : m_stream(stream) {}
    CDumpContext &operator<<(const char *text);
    CDumpContext &operator<<(long value);

  private:
    FILE *m_stream;
};

class CObject {
  public:
    static const CRuntimeClass classCObject;

    virtual const CRuntimeClass *GetRuntimeClass() const;
    virtual ~CObject() = default;
    virtual void AssertValid() const {}
    virtual void Dump(CDumpContext &dc) const;

    bool IsKindOf(const CRuntimeClass *someClass) const {
        return GetRuntimeClass()->IsDerivedFrom(someClass);
    }

  protected:
    CObject() = default;
    CObject(const CObject &) = default;
    CObject &operator=(const CObject &) = default;
};

#define RUNTIME_CLASS(name) (&name::class##name)

// In the class body: the run-time class record and its query.
#define ORVAK_DECLARE_DYNAMIC(name)                                                                \
  public:                                                                                          \
    static const CRuntimeClass class##name;                                                        \
    const CRuntimeClass *GetRuntimeClass() const override;

// In one source file: the record, naming the class and its base.
#define ORVAK_IMPLEMENT_DYNAMIC(name, base)                                                        \
    const CRuntimeClass name::class##name = {#name, RUNTIME_CLASS(base)};                          \
    const CRuntimeClass *name::GetRuntimeClass() const {                                           \
        return RUNTIME_CLASS(name);                                                                \
    }

#endif
