/* What the extension's files share: its object types, the reading of bytes-like arguments and
 * keys, and the transform of values into new bytes objects. */
#ifndef HOSTCRYPT_BINDING_H
#define HOSTCRYPT_BINDING_H

#include <Python.h>
#include <hostcrypt.h>

/* hostcrypt.Constants and hostcrypt.Profile: frozen records of the transform's constants and of
 * one key's profile (settings_types.c). */
typedef struct {
    PyObject_HEAD hostcrypt_constants value;
} ConstantsObject;

typedef struct {
    PyObject_HEAD hostcrypt_profile value;
} ProfileObject;

extern PyTypeObject ConstantsType;
extern PyTypeObject ProfileType;

/* A new Constants object holding `value`, which must be usable. */
PyObject* ConstantsFromValue(const hostcrypt_constants* value);

/* hostcrypt.Key: a measured key with its options (key_type.c). */
typedef struct {
    PyObject_HEAD hostcrypt_key key;
    unsigned flags;     /* HOSTCRYPT_ALLOW_ZERO_BYTES, HOSTCRYPT_REQUIRE_CERTAIN */
    PyObject* settings; /* the Constants or Profile it was made with, or NULL */
} KeyObject;

extern PyTypeObject KeyType;

/* hostcrypt.DataError, raised for a value that cannot be transformed (crypt_run.c). */
extern PyObject* DataError;
int DataErrorInit(PyObject* module);

/* The options that Key() and the module's functions take after the key. */
typedef struct {
    PyObject* constants; /* borrowed; None or NULL for none */
    PyObject* profile;   /* borrowed; None or NULL for none */
    int allow_zero_bytes;
    int require_certain;
} KeyOptions;

/* Sets up `key` from a str (encoded UTF-8) or bytes-like key under the options' constants or
 * profile. 0, or -1 with an exception set (the key cleared). `settings` (may be null) receives
 * a new reference to the Constants or Profile used, or NULL. */
int KeySetUp(hostcrypt_key* key, PyObject* key_arg, const KeyOptions* options, PyObject** settings);
unsigned KeyFlags(const KeyOptions* options);

/* The bytes of a bytes-like argument, contiguous: a bytes object's own, an exporter's buffer, or
 * a copy of a non-contiguous one. Holds the exporter's buffer until released, so that it can
 * neither move nor shrink in the meantime. */
typedef struct {
    const unsigned char* bytes;
    Py_ssize_t size;
    Py_buffer view;      /* view.obj is NULL when no buffer is held */
    unsigned char* copy; /* the contiguous copy, or NULL */
} ByteArg;

/* 0, or -1 with an exception set: TypeError naming `what` (and the batch item `index` when it
 * is 0 or more) for an object that is not bytes-like. */
int ByteArgGet(PyObject* obj, ByteArg* arg, const char* what, Py_ssize_t index);
void ByteArgRelease(ByteArg* arg);

/* The transform of one value, and of every value of an iterable (None passes through), into new
 * bytes objects. */
PyObject* CryptOne(const hostcrypt_key* key, unsigned flags, PyObject* data);
PyObject* CryptMany(const hostcrypt_key* key, unsigned flags, PyObject* values);

#endif /* HOSTCRYPT_BINDING_H */
