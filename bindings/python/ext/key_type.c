/* hostcrypt.Key: a key measured once, with its constants or profile and its options, for any
 * number of values. Immutable: any number of threads may use one at once. */
#include <Python.h>

#include "binding.h"

static const char* const KEY_SHORT_MESSAGE =
    "the key has fewer than 3 characters before its first zero byte";

/* The settings argument `value` (None or NULL: none) if it is of `type`. */
static int CheckSettings(PyObject** value, PyTypeObject* type, const char* name) {
    if (*value == Py_None) *value = NULL;
    if (*value != NULL && !PyObject_TypeCheck(*value, type)) {
        PyErr_Format(PyExc_TypeError, "%s must be a %s or None, not '%.100s'", name, type->tp_name,
                     Py_TYPE(*value)->tp_name);
        return -1;
    }
    return 0;
}

/* The key's bytes: a str encoded UTF-8 (as the tool reads a key), or any bytes-like object. */
static int ReadKey(PyObject* key_arg, ByteArg* arg) {
    if (PyUnicode_Check(key_arg)) {
        arg->view.obj = NULL;
        arg->copy = NULL;
        arg->bytes = (const unsigned char*)PyUnicode_AsUTF8AndSize(key_arg, &arg->size);
        if (arg->bytes != NULL) return 0;
        /* The encoder's exception holds the whole str: never let it out. */
        if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_ValueError,
                            "the key is a str that UTF-8 cannot encode (it holds a lone "
                            "surrogate, as os.environ gives for bytes that are not UTF-8): pass "
                            "the key as bytes, e.g. from os.environb or os.fsencode()");
        }
        return -1;
    }
    if (!PyObject_CheckBuffer(key_arg)) {
        PyErr_Format(PyExc_TypeError, "key must be a str or a bytes-like object, not '%.100s'",
                     Py_TYPE(key_arg)->tp_name);
        return -1;
    }
    return ByteArgGet(key_arg, arg, "key", -1);
}

int KeySetUp(hostcrypt_key* key, PyObject* key_arg, const KeyOptions* options,
             PyObject** settings) {
    hostcrypt_key_wipe(key);
    if (settings != NULL) *settings = NULL;
    PyObject* constants = options->constants;
    PyObject* profile = options->profile;
    if (CheckSettings(&constants, &ConstantsType, "constants") < 0 ||
        CheckSettings(&profile, &ProfileType, "profile") < 0)
        return -1;
    if (constants != NULL && profile != NULL) {
        PyErr_SetString(PyExc_ValueError,
                        "give constants or a profile, not both: a profile holds all that the key "
                        "needs of the constants");
        return -1;
    }
    ByteArg arg;
    if (ReadKey(key_arg, &arg) < 0) return -1;
    int result;
    if (profile != NULL) {
        result = hostcrypt_key_init_profile(key, arg.bytes, (size_t)arg.size,
                                            &((ProfileObject*)profile)->value);
    } else if (constants != NULL) {
        result = hostcrypt_key_init_constants(key, arg.bytes, (size_t)arg.size,
                                              &((ConstantsObject*)constants)->value);
    } else {
        result = hostcrypt_key_init(key, arg.bytes, (size_t)arg.size);
    }
    ByteArgRelease(&arg);
    if (result == HOSTCRYPT_ERROR_KEY_SHORT) {
        PyErr_SetString(PyExc_ValueError, KEY_SHORT_MESSAGE);
        return -1;
    }
    if (result != HOSTCRYPT_OK) {
        PyErr_Format(PyExc_SystemError, "hostcrypt: %s", hostcrypt_strerror(result));
        return -1;
    }
    if (settings != NULL) {
        PyObject* used = profile != NULL ? profile : constants;
        *settings = used != NULL ? Py_NewRef(used) : NULL;
    }
    return 0;
}

unsigned KeyFlags(const KeyOptions* options) {
    return (options->allow_zero_bytes ? HOSTCRYPT_ALLOW_ZERO_BYTES : 0u) |
           (options->require_certain ? HOSTCRYPT_REQUIRE_CERTAIN : 0u);
}

static PyObject* Key_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static char* names[] = {"key", "constants", "profile", "allow_zero_bytes", "require_certain",
                            NULL};
    PyObject* key_arg;
    KeyOptions options = {NULL, NULL, 0, 0};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOpp:Key", names, &key_arg,
                                     &options.constants, &options.profile,
                                     &options.allow_zero_bytes, &options.require_certain))
        return NULL;
    KeyObject* self = (KeyObject*)type->tp_alloc(type, 0);
    if (self == NULL) return NULL;
    if (KeySetUp(&self->key, key_arg, &options, &self->settings) < 0) {
        Py_DECREF(self);
        return NULL;
    }
    self->flags = KeyFlags(&options);
    return (PyObject*)self;
}

static void Key_dealloc(PyObject* obj) {
    KeyObject* self = (KeyObject*)obj;
    hostcrypt_key_wipe(&self->key);
    Py_XDECREF(self->settings);
    Py_TYPE(obj)->tp_free(obj);
}

static PyObject* Key_crypt(PyObject* obj, PyObject* data) {
    KeyObject* self = (KeyObject*)obj;
    return CryptOne(&self->key, self->flags, data);
}

static PyObject* Key_crypt_many(PyObject* obj, PyObject* values) {
    KeyObject* self = (KeyObject*)obj;
    return CryptMany(&self->key, self->flags, values);
}

/* The settings of the given type, or None. */
static PyObject* SettingsOf(PyObject* obj, PyTypeObject* type) {
    PyObject* settings = ((KeyObject*)obj)->settings;
    return Py_NewRef(settings != NULL && Py_TYPE(settings) == type ? settings : Py_None);
}

static PyObject* Key_get_length(PyObject* obj, void* unused) {
    (void)unused;
    return PyLong_FromSize_t(hostcrypt_key_length(&((KeyObject*)obj)->key));
}

static PyObject* Key_get_certain_length(PyObject* obj, void* unused) {
    (void)unused;
    const int64_t length = hostcrypt_key_certain_length(&((KeyObject*)obj)->key);
    return length < 0 ? Py_NewRef(Py_None) : PyLong_FromLongLong(length);
}

static PyObject* Key_get_constants(PyObject* obj, void* unused) {
    (void)unused;
    return SettingsOf(obj, &ConstantsType);
}

static PyObject* Key_get_profile(PyObject* obj, void* unused) {
    (void)unused;
    return SettingsOf(obj, &ProfileType);
}

static PyObject* Key_get_allow_zero_bytes(PyObject* obj, void* unused) {
    (void)unused;
    return PyBool_FromLong((((KeyObject*)obj)->flags & HOSTCRYPT_ALLOW_ZERO_BYTES) != 0);
}

static PyObject* Key_get_require_certain(PyObject* obj, void* unused) {
    (void)unused;
    return PyBool_FromLong((((KeyObject*)obj)->flags & HOSTCRYPT_REQUIRE_CERTAIN) != 0);
}

/* Shows how the key was made, never the key. */
static PyObject* Key_repr(PyObject* obj) {
    KeyObject* self = (KeyObject*)obj;
    PyObject* settings = self->settings != NULL ? PyObject_Repr(self->settings)
                                                : PyUnicode_FromString("built-in constants");
    if (settings == NULL) return NULL;
    PyObject* text = PyUnicode_FromFormat(
        "<hostcrypt.Key of %zu characters, %U%s%s>", hostcrypt_key_length(&self->key), settings,
        (self->flags & HOSTCRYPT_ALLOW_ZERO_BYTES) != 0 ? ", allow_zero_bytes=True" : "",
        (self->flags & HOSTCRYPT_REQUIRE_CERTAIN) != 0 ? ", require_certain=True" : "");
    Py_DECREF(settings);
    return text;
}

PyDoc_STRVAR(Key_crypt_doc,
             "crypt($self, data, /)\n--\n\n"
             "Returns data (bytes, bytearray, memoryview or any bytes-like object) transformed\n"
             "under this key, as new bytes. The same call encrypts and decrypts. DataError (a\n"
             "ValueError) for data holding a zero byte (unless the key allows them), longer\n"
             "than 2147483647 bytes, or longer than the key's profile settles (under\n"
             "require_certain). Releases the GIL for long values.");
PyDoc_STRVAR(Key_crypt_many_doc,
             "crypt_many($self, values, /)\n--\n\n"
             "Returns a list of every value of the iterable `values` transformed under this\n"
             "key, as crypt() gives each one, with None passed through as None (a NULL in a\n"
             "table). Releases the GIL while it transforms. DataError names the first value\n"
             "that fails (its index and, for a zero byte, its offset); nothing is returned\n"
             "then.");

static PyMethodDef Key_methods[] = {
    {"crypt", Key_crypt, METH_O, Key_crypt_doc},
    {"encrypt", Key_crypt, METH_O, Key_crypt_doc},
    {"decrypt", Key_crypt, METH_O, Key_crypt_doc},
    {"crypt_many", Key_crypt_many, METH_O, Key_crypt_many_doc},
    {"encrypt_many", Key_crypt_many, METH_O, Key_crypt_many_doc},
    {"decrypt_many", Key_crypt_many, METH_O, Key_crypt_many_doc},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef Key_getset[] = {
    {"length", Key_get_length, NULL,
     "The number of key bytes that count: up to the first zero byte, at most 1024.", NULL},
    {"certain_length", Key_get_certain_length, NULL,
     "The longest value the key's profile settles, or None for any length.", NULL},
    {"constants", Key_get_constants, NULL,
     "The Constants the key was made with, or None (the built-in ones or a profile).", NULL},
    {"profile", Key_get_profile, NULL, "The Profile the key was made with, or None.", NULL},
    {"allow_zero_bytes", Key_get_allow_zero_bytes, NULL,
     "Whether data holding a zero byte is transformed rather than refused.", NULL},
    {"require_certain", Key_get_require_certain, NULL,
     "Whether values longer than the profile settles are refused.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

PyDoc_STRVAR(
    Key_doc,
    "Key(key, *, constants=None, profile=None, allow_zero_bytes=False, require_certain=False)\n"
    "--\n\n"
    "A key measured once, for transforming any number of values under it.\n\n"
    "key: a str (encoded UTF-8, as the hostcrypt tool reads a key) or bytes-like object.\n"
    "Only the first 1024 bytes count, and the key ends at its first zero byte; ValueError for\n"
    "a key of fewer than 3 characters.\n"
    "constants: Constants of another installation (None: this library's own).\n"
    "profile: the key's Profile under another installation's constants (not with constants).\n"
    "allow_zero_bytes: transform data that holds a zero byte rather than refusing it (such\n"
    "data does not come back from a second pass as it was).\n"
    "require_certain: refuse values longer than the profile settles.\n\n"
    "Immutable and safe to share between threads. The key never appears in its repr.");

PyTypeObject KeyType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "hostcrypt.Key",
    .tp_basicsize = sizeof(KeyObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = Key_doc,
    .tp_new = Key_new,
    .tp_dealloc = Key_dealloc,
    .tp_repr = Key_repr,
    .tp_methods = Key_methods,
    .tp_getset = Key_getset,
};
