/*
 * Builds run-time errors from a number or from a system errno. ofErrno maps the errno to one of
 * the program's numbers, the number picks its standard description, and fromErrno then adds the
 * errno itself.
 */
#include "RuntimeError.h"

#include <cerrno>

RuntimeError::RuntimeError(int number) : RuntimeError(number, standardDescription(number)) {}

// Members are initialised in the order the class declares them, so utf8_ must stay declared after
// description_: it is made from the member, since the parameter has been moved from. Holding the
// bytes here keeps the pointer from what() valid as long as the error lives.
RuntimeError::RuntimeError(int number, QString description)
    : number_(number), description_(std::move(description)), utf8_(description_.toUtf8()) {}

RuntimeError RuntimeError::fromErrno(int error, int numberForMissing) {
    RuntimeError made = ofErrno(error, numberForMissing);
    // Several errnos share one number, so the original is kept: EIO becomes 75, yet systemError()
    // still gives EIO.
    made.systemError_ = error;
    return made;
}

RuntimeError RuntimeError::ofErrno(int error, int numberForMissing) {
    switch (error) {
        case EACCES:
        case EPERM:
            return RuntimeError(ErrorNumber::PermissionDenied);
        case ENOENT:
            return RuntimeError(numberForMissing);
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return RuntimeError(ErrorNumber::PathNotFound);
        default:
            return RuntimeError(ErrorNumber::PathFileAccessError);
    }
}

QString RuntimeError::standardDescription(int number) {
    switch (number) {
        case ErrorNumber::InvalidProcedureCall:
            return QStringLiteral("Invalid procedure call or argument");
        case ErrorNumber::Overflow:
            return QStringLiteral("Overflow");
        case ErrorNumber::OutOfMemory:
            return QStringLiteral("Out of memory");
        case ErrorNumber::TypeMismatch:
            return QStringLiteral("Type mismatch");
        case ErrorNumber::FileNotFound:
            return QStringLiteral("File not found");
        case ErrorNumber::PermissionDenied:
            return QStringLiteral("Permission denied");
        case ErrorNumber::PathFileAccessError:
            return QStringLiteral("Path/File access error");
        case ErrorNumber::PathNotFound:
            return QStringLiteral("Path not found");
        case ErrorNumber::InvalidFileFormat:
            return QStringLiteral("Invalid file format");
        case ErrorNumber::IndexOutOfBounds:
            return QStringLiteral("Index out of bounds");
        case ErrorNumber::BufferTooSmall:
            return QStringLiteral("The file name buffer is too small");
        // An unlisted number is kept as it is and gets this general text.
        default:
            return QStringLiteral("Application-defined or object-defined error");
    }
}
