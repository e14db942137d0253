/* The module hostcrypt._hostcrypt: the one-call functions, the types and the library's numbers.
 * The package hostcrypt re-exports all of it. */
#include <Python.h>

#include "binding.h"

/* A call (data-or-values, key, *, constants, profile, allow_zero_bytes, require_certain): the
 * key measured for the call alone, `run` on the first argument under it, the key cleared. */
static PyObject* RunWithKey(PyObject* args, PyObject* kwargs, const char* format, char** names,
                            PyObject* (*run)(const hostcrypt_key*, unsigned, PyObject*)) {
    PyObject *first, *key_arg;
    KeyOptions options = {NULL, NULL, 0, 0};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, names, &first, &key_arg,
                                     &options.constants, &options.profile,
                                     &options.allow_zero_bytes, &options.require_certain))
        return NULL;
    hostcrypt_key key;
    PyObject* out = NULL;
    if (KeySetUp(&key, key_arg, &options, NULL) == 0) out = run(&key, KeyFlags(&options), first);
    hostcrypt_key_wipe(&key);
    return out;
}

static PyObject* ModuleCrypt(PyObject* module, PyObject* args, PyObject* kwargs) {
    (void)module;
    static char* names[] = {
        "data", "key", "constants", "profile", "allow_zero_bytes", "require_certain", NULL};
    return RunWithKey(args, kwargs, "OO|$OOpp:crypt", names, CryptOne);
}

static PyObject* ModuleCryptMany(PyObject* module, PyObject* args, PyObject* kwargs) {
    (void)module;
    static char* names[] = {"values",          "key", "constants", "profile", "allow_zero_bytes",
                            "require_certain", NULL};
    return RunWithKey(args, kwargs, "OO|$OOpp:crypt_many", names, CryptMany);
}

PyDoc_STRVAR(
    crypt_doc,
    "crypt($module, data, key, *, constants=None, profile=None, allow_zero_bytes=False,\n"
    "      require_certain=False)\n"
    "--\n\n"
    "Returns data (bytes, bytearray, memoryview or any bytes-like object) transformed under\n"
    "key, as new bytes. The transform undoes itself: the same call encrypts and decrypts\n"
    "(encrypt and decrypt are this function under the host's two names).\n\n"
    "key: a str (encoded UTF-8, as the hostcrypt tool reads a key) or bytes-like object; only\n"
    "its first 1024 bytes count, and it ends at its first zero byte.\n"
    "constants, profile, allow_zero_bytes, require_certain: as for Key.\n\n"
    "ValueError for a key of fewer than 3 characters; DataError (a ValueError) for data that\n"
    "holds a zero byte (saying where), is longer than 2147483647 bytes, or is longer than the\n"
    "profile settles under require_certain. Measures the key on every call: make a Key for\n"
    "many values.");

PyDoc_STRVAR(
    crypt_many_doc,
    "crypt_many($module, values, key, *, constants=None, profile=None, allow_zero_bytes=False,\n"
    "           require_certain=False)\n"
    "--\n\n"
    "Returns a list of every value of the iterable `values` transformed under key, as crypt()\n"
    "gives each, with None passed through as None (a NULL in a table). The key is measured\n"
    "once; the GIL is released while the values are transformed. DataError names the first\n"
    "value that fails by its index (and a zero byte by its offset); nothing is returned then.");

static PyMethodDef module_methods[] = {
    {"crypt", (PyCFunction)(void (*)(void))ModuleCrypt, METH_VARARGS | METH_KEYWORDS, crypt_doc},
    {"crypt_many", (PyCFunction)(void (*)(void))ModuleCryptMany, METH_VARARGS | METH_KEYWORDS,
     crypt_many_doc},
    {NULL, NULL, 0, NULL},
};

PyDoc_STRVAR(module_doc,
             "The keyed byte transform behind the host's ENCRYPT and DECRYPT, over the\n"
             "hostcrypt C library (linked in). Import it as hostcrypt.");

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, .m_name = "hostcrypt._hostcrypt", .m_doc = module_doc,
    .m_size = -1,          .m_methods = module_methods,
};

PyMODINIT_FUNC PyInit__hostcrypt(void) {
    PyObject* module = PyModule_Create(&module_def);
    if (module == NULL) return NULL;
    const hostcrypt_constants builtin = hostcrypt_builtin_constants();
    PyObject* builtin_constants = ConstantsFromValue(&builtin);
    if (builtin_constants == NULL || PyModule_AddType(module, &ConstantsType) < 0 ||
        PyModule_AddType(module, &ProfileType) < 0 || PyModule_AddType(module, &KeyType) < 0 ||
        DataErrorInit(module) < 0 ||
        PyModule_AddObjectRef(module, "BUILTIN_CONSTANTS", builtin_constants) < 0 ||
        PyModule_AddIntConstant(module, "KEY_CAPACITY", HOSTCRYPT_KEY_CAPACITY) < 0 ||
        PyModule_AddIntConstant(module, "KEY_MIN_LENGTH", HOSTCRYPT_KEY_MIN_LENGTH) < 0 ||
        PyModule_AddIntConstant(module, "LENGTH_MAX", HOSTCRYPT_LENGTH_MAX) < 0 ||
        PyModule_AddStringConstant(module, "__version__", hostcrypt_version()) < 0) {
        Py_XDECREF(builtin_constants);
        Py_DECREF(module);
        return NULL;
    }
    Py_DECREF(builtin_constants);
    return module;
}
