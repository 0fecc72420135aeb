#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace rondelia::platform {

// The one exception type the program raises for the operator to see: a failed number
// conversion, a failed INI write. The error report shows message() as it is.
class Error : public std::exception {
public:
    explicit Error(QString message);

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override; // the message in UTF-8

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace rondelia::platform
