#pragma once

#include <QString>

#include <exception>

// A run-time error as the program's handlers see it: a number and a description in the
// platform's words. Error traps report it and let the handler go on.
namespace ErrorNumber {
constexpr int InvalidProcedureCall = 5;
constexpr int Overflow = 6;
constexpr int OutOfMemory = 7;
constexpr int TypeMismatch = 13;
constexpr int FileNotFound = 53;
constexpr int PermissionDenied = 70;
constexpr int PathFileAccessError = 75;
constexpr int PathNotFound = 76;
constexpr int InvalidFileFormat = 321;
constexpr int IndexOutOfBounds = 35600;
constexpr int BufferTooSmall = 20476;
}  // namespace ErrorNumber

class RuntimeError : public std::exception {
public:
    explicit RuntimeError(int number);
    RuntimeError(int number, QString description);

    // File errors: EACCES/EPERM 70, ENOENT 53 or 76 (see below), ENOTDIR 76, others 75.
    static RuntimeError fromErrno(int error, int numberForMissing = ErrorNumber::FileNotFound);

    int number() const { return number_; }
    const QString& description() const { return description_; }
    // The system's error number it was made from (fromErrno), else 0.
    int systemError() const { return systemError_; }
    const char* what() const noexcept override { return utf8_.constData(); }

    static QString standardDescription(int number);

private:
    static RuntimeError ofErrno(int error, int numberForMissing);

    int number_;
    QString description_;
    int systemError_ = 0;
    QByteArray utf8_;
};
