/* hostcrypt.Constants and hostcrypt.Profile: frozen, comparable, hashable and picklable records,
 * made from numbers or read from the texts and files that the tool writes. */
#include <Python.h>
#include <limits.h>
#include <stddef.h>
#include <structmember.h>

#include "binding.h"

/* Constants files and key profiles are a few short lines; the library refuses longer ones. */
#define SETTINGS_FILE_MAX 4096

/* Reads an integer argument, saturated to 64 bits. 0, or -1 with TypeError set. */
static int ReadInteger(PyObject* obj, const char* name, long long* out) {
    PyObject* number = PyNumber_Index(obj);
    if (number == NULL) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Format(PyExc_TypeError, "%s must be an int, not '%.100s'", name,
                         Py_TYPE(obj)->tp_name);
        }
        return -1;
    }
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    Py_DECREF(number);
    if (value == -1 && PyErr_Occurred()) return -1;
    if (overflow != 0) value = overflow > 0 ? LLONG_MAX : LLONG_MIN;
    *out = value;
    return 0;
}

/* Reads a 32-bit field: values above 32 bits are refused here with the field's own limit
 * (`most`); values below become INT32_MIN, which the library's check refuses for every field. */
static int ReadField(PyObject* obj, const char* argument, const char* name, int32_t most,
                     int32_t* out) {
    long long value = 0;
    if (ReadInteger(obj, argument, &value) < 0) return -1;
    if (value > INT32_MAX) {
        PyErr_Format(PyExc_ValueError, "%s must be at most %d", name, (int)most);
        return -1;
    }
    *out = value < INT32_MIN ? INT32_MIN : (int32_t)value;
    return 0;
}

/* The bytes of a settings text given as str (UTF-8) or bytes-like, released with ByteArgRelease. */
static int ReadText(PyObject* text, ByteArg* arg) {
    if (PyUnicode_Check(text)) {
        arg->view.obj = NULL;
        arg->copy = NULL;
        arg->bytes = (const unsigned char*)PyUnicode_AsUTF8AndSize(text, &arg->size);
        return arg->bytes == NULL ? -1 : 0;
    }
    return ByteArgGet(text, arg, "text", -1);
}

/* Reads a settings file whole (io.open, so the system's errors are Python's own OSErrors).
 * Returns the bytes, and the path as text for messages in *name. */
static PyObject* ReadSettingsFile(PyObject* path, const char* kind, PyObject** name) {
    *name = NULL;
    PyObject* fspath = PyOS_FSPath(path);
    if (fspath == NULL) return NULL;
    *name = PyBytes_Check(fspath) ? PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(fspath),
                                                                     PyBytes_GET_SIZE(fspath))
                                  : Py_NewRef(fspath);
    PyObject* io = *name != NULL ? PyImport_ImportModule("io") : NULL;
    PyObject* file = io != NULL ? PyObject_CallMethod(io, "open", "Os", fspath, "rb") : NULL;
    Py_XDECREF(io);
    Py_DECREF(fspath);
    if (file == NULL) return NULL;
    PyObject* content = PyObject_CallMethod(file, "read", "i", SETTINGS_FILE_MAX + 1);
    PyObject* closed = PyObject_CallMethod(file, "close", NULL);
    Py_DECREF(file);
    if (closed == NULL) {
        Py_XDECREF(content);
        return NULL;
    }
    Py_DECREF(closed);
    if (content == NULL) return NULL;
    if (!PyBytes_Check(content)) {
        PyErr_Format(PyExc_TypeError, "%U: the file did not read as bytes", *name);
        Py_DECREF(content);
        return NULL;
    }
    if (PyBytes_GET_SIZE(content) > SETTINGS_FILE_MAX) {
        PyErr_Format(PyExc_ValueError, "%U: more than %d bytes, too large to be %s", *name,
                     SETTINGS_FILE_MAX, kind);
        Py_DECREF(content);
        return NULL;
    }
    return content;
}

/* The parsers of the two texts, with one signature. */
typedef int (*SettingsParser)(const unsigned char* text, size_t size, void* out, char* message,
                              size_t message_size);

static int ParseConstants(const unsigned char* text, size_t size, void* out, char* message,
                          size_t message_size) {
    return hostcrypt_parse_constants((const char*)text, size, (hostcrypt_constants*)out, message,
                                     message_size);
}

static int ParseProfile(const unsigned char* text, size_t size, void* out, char* message,
                        size_t message_size) {
    return hostcrypt_parse_profile((const char*)text, size, (hostcrypt_profile*)out, message,
                                   message_size);
}

/* Parses `text` (a str or bytes-like, or a file's bytes) into `out`; `name` (may be null)
 * leads the message of a text that does not read. 0, or -1 with ValueError set. */
static int ParseSettings(PyObject* text, SettingsParser parse, void* out, PyObject* name) {
    ByteArg arg;
    if (ReadText(text, &arg) < 0) return -1;
    char message[256] = "";
    const int result = parse(arg.bytes, (size_t)arg.size, out, message, sizeof message);
    ByteArgRelease(&arg);
    switch (result) {
        case HOSTCRYPT_OK:
            return 0;
        case HOSTCRYPT_ERROR_MEMORY:
            PyErr_NoMemory();
            return -1;
        case HOSTCRYPT_ERROR_FORMAT:
            if (name != NULL) {
                PyErr_Format(PyExc_ValueError, "%U: %s", name, message);
            } else {
                PyErr_SetString(PyExc_ValueError, message);
            }
            return -1;
        default:
            PyErr_Format(PyExc_SystemError, "hostcrypt: %s", hostcrypt_strerror(result));
            return -1;
    }
}

/* from_file for either type: the file read, then its text parsed, then the object made. */
static PyObject* SettingsFromFile(PyObject* path, const char* kind, SettingsParser parse,
                                  void* value, PyObject* (*make)(const void*)) {
    PyObject* name = NULL;
    PyObject* content = ReadSettingsFile(path, kind, &name);
    PyObject* made = NULL;
    if (content != NULL && ParseSettings(content, parse, value, name) == 0) made = make(value);
    Py_XDECREF(content);
    Py_XDECREF(name);
    return made;
}

/* Both records compare, hash and pickle as the tuple of their fields. */
static PyObject* Constants_fields(const hostcrypt_constants* v);
static PyObject* Profile_fields(const hostcrypt_profile* v);

static PyObject* FieldsOf(PyObject* obj) {
    return Py_TYPE(obj) == &ConstantsType ? Constants_fields(&((ConstantsObject*)obj)->value)
                                          : Profile_fields(&((ProfileObject*)obj)->value);
}

static Py_hash_t SettingsHash(PyObject* obj) {
    PyObject* fields = FieldsOf(obj);
    if (fields == NULL) return -1;
    const Py_hash_t hash = PyObject_Hash(fields);
    Py_DECREF(fields);
    return hash;
}

static PyObject* SettingsCompare(PyObject* a, PyObject* b, int op) {
    if (Py_TYPE(a) != Py_TYPE(b) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    PyObject* x = FieldsOf(a);
    PyObject* y = x != NULL ? FieldsOf(b) : NULL;
    PyObject* result = y != NULL ? PyObject_RichCompare(x, y, op) : NULL;
    Py_XDECREF(x);
    Py_XDECREF(y);
    return result;
}

static PyObject* SettingsReduce(PyObject* obj, PyObject* unused) {
    (void)unused;
    PyObject* fields = FieldsOf(obj);
    if (fields == NULL) return NULL;
    return Py_BuildValue("(ON)", (PyObject*)Py_TYPE(obj), fields);
}

/* ---- Constants ---- */

PyObject* ConstantsFromValue(const hostcrypt_constants* value) {
    ConstantsObject* self = PyObject_New(ConstantsObject, &ConstantsType);
    if (self != NULL) self->value = *value;
    return (PyObject*)self;
}

static PyObject* MakeConstants(const void* value) {
    return ConstantsFromValue((const hostcrypt_constants*)value);
}

static PyObject* Constants_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    (void)type;
    static char* names[] = {"weight_floor", "seed_divisor", "stream_modulus", NULL};
    PyObject *floor, *divisor, *modulus;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:Constants", names, &floor, &divisor,
                                     &modulus))
        return NULL;
    hostcrypt_constants value;
    if (ReadField(floor, "weight_floor", "WEIGHT_FLOOR", 1 << 30, &value.weight_floor) < 0 ||
        ReadField(divisor, "seed_divisor", "SEED_DIVISOR", INT32_MAX, &value.seed_divisor) < 0 ||
        ReadField(modulus, "stream_modulus", "STREAM_MODULUS", INT32_MAX, &value.stream_modulus) <
            0)
        return NULL;
    const char* problem = hostcrypt_constants_problem(&value);
    if (problem != NULL) {
        PyErr_SetString(PyExc_ValueError, problem);
        return NULL;
    }
    return ConstantsFromValue(&value);
}

static PyObject* Constants_from_text(PyObject* cls, PyObject* text) {
    (void)cls;
    hostcrypt_constants value;
    if (ParseSettings(text, ParseConstants, &value, NULL) < 0) return NULL;
    return ConstantsFromValue(&value);
}

static PyObject* Constants_from_file(PyObject* cls, PyObject* path) {
    (void)cls;
    hostcrypt_constants value;
    return SettingsFromFile(path, "a constants file", ParseConstants, &value, MakeConstants);
}

static PyObject* Constants_repr(PyObject* obj) {
    const hostcrypt_constants* v = &((ConstantsObject*)obj)->value;
    return PyUnicode_FromFormat(
        "hostcrypt.Constants(weight_floor=%d, seed_divisor=%d, stream_modulus=%d)",
        (int)v->weight_floor, (int)v->seed_divisor, (int)v->stream_modulus);
}

static PyObject* Constants_fields(const hostcrypt_constants* v) {
    return Py_BuildValue("(iii)", (int)v->weight_floor, (int)v->seed_divisor,
                         (int)v->stream_modulus);
}

static PyMemberDef Constants_members[] = {
    {"weight_floor", T_INT, offsetof(ConstantsObject, value.weight_floor), READONLY,
     "WEIGHT_FLOOR: the key weight's floor, 1 to 2**30."},
    {"seed_divisor", T_INT, offsetof(ConstantsObject, value.seed_divisor), READONLY,
     "SEED_DIVISOR: the weight's divisor for the seed, 1 to 2**31 - 1."},
    {"stream_modulus", T_INT, offsetof(ConstantsObject, value.stream_modulus), READONLY,
     "STREAM_MODULUS: the keystream's modulus, 1 to 2**31 - 1."},
    {NULL, 0, 0, 0, NULL},
};

PyDoc_STRVAR(Constants_from_text_doc,
             "from_text($type, text, /)\n--\n\n"
             "Reads constants from the text that `hostcrypt version` prints (str, or bytes\n"
             "read from such a file): an optional \"hostcrypt ...\" line, then WEIGHT_FLOOR=,\n"
             "SEED_DIVISOR= and STREAM_MODULUS= once each. ValueError naming the line for a\n"
             "text that does not read.");
PyDoc_STRVAR(Constants_from_file_doc,
             "from_file($type, path, /)\n--\n\n"
             "Reads constants from a file in the form that `hostcrypt version` prints.\n"
             "OSError when the file cannot be read; ValueError naming the file and the line\n"
             "when it does not read as constants.");

static PyMethodDef Constants_methods[] = {
    {"from_text", Constants_from_text, METH_O | METH_CLASS, Constants_from_text_doc},
    {"from_file", Constants_from_file, METH_O | METH_CLASS, Constants_from_file_doc},
    {"__reduce__", SettingsReduce, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

PyDoc_STRVAR(Constants_doc,
             "Constants(weight_floor, seed_divisor, stream_modulus)\n--\n\n"
             "The transform's three constants: WEIGHT_FLOOR (1 to 2**30), SEED_DIVISOR and\n"
             "STREAM_MODULUS (1 to 2**31 - 1). Data written by one installation reads back in\n"
             "another only when the three agree; BUILTIN_CONSTANTS are this library's.\n"
             "Frozen, comparable and hashable. ValueError for a value out of range.");

PyTypeObject ConstantsType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "hostcrypt.Constants",
    .tp_basicsize = sizeof(ConstantsObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = Constants_doc,
    .tp_new = Constants_new,
    .tp_repr = Constants_repr,
    .tp_hash = SettingsHash,
    .tp_richcompare = SettingsCompare,
    .tp_members = Constants_members,
    .tp_methods = Constants_methods,
};

/* ---- Profile ---- */

static PyObject* ProfileFromValue(const void* value) {
    ProfileObject* self = PyObject_New(ProfileObject, &ProfileType);
    if (self != NULL) self->value = *(const hostcrypt_profile*)value;
    return (PyObject*)self;
}

static PyObject* Profile_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    (void)type;
    static char* names[] = {"stream_modulus", "seed", "certain_length", NULL};
    PyObject *modulus, *seed, *certain = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:Profile", names, &modulus, &seed,
                                     &certain))
        return NULL;
    hostcrypt_profile value;
    if (ReadField(modulus, "stream_modulus", "STREAM_MODULUS", INT32_MAX, &value.stream_modulus) <
            0 ||
        ReadField(seed, "seed", "SEED", INT32_MAX, &value.seed) < 0)
        return NULL;
    value.certain_length = -1;
    if (certain != Py_None) {
        long long length = 0;
        if (ReadInteger(certain, "certain_length", &length) < 0) return NULL;
        if (length < 0) {
            PyErr_SetString(PyExc_ValueError,
                            "CERTAIN_LENGTH must be a byte count, or None for any length");
            return NULL;
        }
        value.certain_length = length;
    }
    const char* problem = hostcrypt_profile_problem(&value);
    if (problem != NULL) {
        PyErr_SetString(PyExc_ValueError, problem);
        return NULL;
    }
    return ProfileFromValue(&value);
}

static PyObject* Profile_from_text(PyObject* cls, PyObject* text) {
    (void)cls;
    hostcrypt_profile value;
    if (ParseSettings(text, ParseProfile, &value, NULL) < 0) return NULL;
    return ProfileFromValue(&value);
}

static PyObject* Profile_from_file(PyObject* cls, PyObject* path) {
    (void)cls;
    hostcrypt_profile value;
    return SettingsFromFile(path, "a key profile", ParseProfile, &value, ProfileFromValue);
}

static PyObject* CertainLength(const hostcrypt_profile* v) {
    return v->certain_length < 0 ? Py_NewRef(Py_None) : PyLong_FromLongLong(v->certain_length);
}

static PyObject* Profile_repr(PyObject* obj) {
    const hostcrypt_profile* v = &((ProfileObject*)obj)->value;
    PyObject* certain = CertainLength(v);
    if (certain == NULL) return NULL;
    PyObject* text =
        PyUnicode_FromFormat("hostcrypt.Profile(stream_modulus=%d, seed=%d, certain_length=%R)",
                             (int)v->stream_modulus, (int)v->seed, certain);
    Py_DECREF(certain);
    return text;
}

static PyObject* Profile_fields(const hostcrypt_profile* v) {
    return Py_BuildValue("(iiN)", (int)v->stream_modulus, (int)v->seed, CertainLength(v));
}

static PyObject* Profile_get_certain_length(PyObject* obj, void* unused) {
    (void)unused;
    return CertainLength(&((ProfileObject*)obj)->value);
}

static PyMemberDef Profile_members[] = {
    {"stream_modulus", T_INT, offsetof(ProfileObject, value.stream_modulus), READONLY,
     "STREAM_MODULUS: the keystream's modulus under the other installation's constants."},
    {"seed", T_INT, offsetof(ProfileObject, value.seed), READONLY,
     "SEED: the key's seed under those constants, 0 to stream_modulus."},
    {NULL, 0, 0, 0, NULL},
};

static PyGetSetDef Profile_getset[] = {
    {"certain_length", Profile_get_certain_length, NULL,
     "The longest value known to decrypt exactly, or None for any length.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

PyDoc_STRVAR(Profile_from_text_doc,
             "from_text($type, text, /)\n--\n\n"
             "Reads a key profile from the text that `hostcrypt calibrate --profile-out`\n"
             "writes (str, or bytes read from such a file). ValueError naming the line for a\n"
             "text that does not read.");
PyDoc_STRVAR(Profile_from_file_doc,
             "from_file($type, path, /)\n--\n\n"
             "Reads a key profile from a file that `hostcrypt calibrate --profile-out` wrote.\n"
             "OSError when the file cannot be read; ValueError naming the file and the line\n"
             "when it does not read as a profile.");

static PyMethodDef Profile_methods[] = {
    {"from_text", Profile_from_text, METH_O | METH_CLASS, Profile_from_text_doc},
    {"from_file", Profile_from_file, METH_O | METH_CLASS, Profile_from_file_doc},
    {"__reduce__", SettingsReduce, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

PyDoc_STRVAR(Profile_doc,
             "Profile(stream_modulus, seed, certain_length=None)\n--\n\n"
             "One key's profile under another installation's constants: all that the keystream\n"
             "needs of them for that key, as `hostcrypt calibrate` finds it from known values.\n"
             "certain_length is the longest value known to decrypt exactly (None: any length).\n"
             "Frozen, comparable and hashable. ValueError for a value out of range.");

PyTypeObject ProfileType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "hostcrypt.Profile",
    .tp_basicsize = sizeof(ProfileObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = Profile_doc,
    .tp_new = Profile_new,
    .tp_repr = Profile_repr,
    .tp_hash = SettingsHash,
    .tp_richcompare = SettingsCompare,
    .tp_members = Profile_members,
    .tp_getset = Profile_getset,
    .tp_methods = Profile_methods,
};
