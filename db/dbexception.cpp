// Copying out the message of a database failure.

#include "db/dbexception.h"

#include <cstring>

int CDBException::GetErrorMessage(char *buffer, unsigned size, unsigned *helpContext) const {
    if (helpContext)
        *helpContext = 0;
    if (!buffer || size == 0)
        return 0;
    size_t length = static_cast<size_t>(m_strError.GetLength());
    // `size` is at least 1 here, so the subtraction cannot wrap. A buffer of 4 takes three
    // characters and the terminator; a cut message still returns 1.
    if (length > size - 1)
        length = size - 1;
    std::memcpy(buffer, static_cast<const char *>(m_strError), length);
    buffer[length] = '\0';
    return 1;
}
