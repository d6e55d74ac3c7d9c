// Run-time class records and the diagnostic stream.

#include "framework/object.h"

// Type checks walk a chain of static records linked from class to base and compare addresses, not
// names; the default dump prints the name that the virtual query reports.
const CRuntimeClass CObject::classCObject = {"CObject", nullptr};

// A class counts as derived from itself, and a null base gives false.
bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass *base) const {
    for (const CRuntimeClass *c = this; c; c = c->m_pBaseClass) {
        if (c == base)
            return true;
    }
    return false;
}

const CRuntimeClass *CObject::GetRuntimeClass() const {
    return &classCObject;
}

void CObject::Dump(CDumpContext &dc) const {
    dc << "a " << GetRuntimeClass()->m_lpszClassName << "\n";
}

CDumpContext &CDumpContext::operator<<(const char *text) {
    std::fputs(text ? text : "(null)", m_stream);
    return *this;
}

CDumpContext &CDumpContext::operator<<(long value) {
    std::fprintf(m_stream, "%ld", value);
    return *this;
}
