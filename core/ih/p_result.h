// Result codes shared by every operation of the library. 0 is success; operations return these
// as plain ints so that a host compiled elsewhere reads the same numbers.
#pragma once

enum : int {
    kOk = 0,
    kAbsent = 100,          // absent, refused or not possible
    kNotImplemented = 101,
    kVersionRefused = 200,  // interface version refused by VekInitialize
    kBadMagic = 201,        // bad magic number or record marker
    kVersionTooNew = 202,   // file version newer than the library writes
    kByteOrder = 203,       // byte order of a file cannot be read
    kFilterRefused = 204,   // filtered save refused
    kUndecodable = 205,     // typed file that cannot be decoded
    kWriteFailed = 210,     // file write failed; write to a finished asynchronous loader
    kReadFailed = 211,      // file read failed
    kEndOfData = 212,
    kNotFound = 213,        // property or link absent
    kLinkNotStored = 214,
    kNoModule = 215,        // no module or object for a record
    // A load observer's choices for a stored value.
    kValueSkip = 1000,
    kValueToMemory = 1001,
    kValueToTempFile = 1002,
    kValueToReader = 1003,
    kReaderStop = 1004,  // a host reader's stop, tolerated at the end of the value pass
};
