/* Bytes-like arguments: bytes objects directly, any other buffer through the buffer protocol,
 * a non-contiguous one (a strided memoryview) through a contiguous copy. */
#include <Python.h>
#include <string.h>

#include "binding.h"

static void RaiseNotBytes(PyObject* obj, const char* what, Py_ssize_t index) {
    const char* hint = PyUnicode_Check(obj) ? ": encode text first, e.g. text.encode()" : "";
    if (index >= 0) {
        PyErr_Format(PyExc_TypeError,
                     "item %zd must be a bytes-like object or None, not '%.100s'%s", index,
                     Py_TYPE(obj)->tp_name, hint);
    } else {
        PyErr_Format(PyExc_TypeError,
                     "%s must be a bytes-like object (bytes, bytearray, memoryview), not "
                     "'%.100s'%s",
                     what, Py_TYPE(obj)->tp_name, hint);
    }
}

int ByteArgGet(PyObject* obj, ByteArg* arg, const char* what, Py_ssize_t index) {
    arg->view.obj = NULL;
    arg->copy = NULL;
    if (PyBytes_CheckExact(obj)) {
        arg->bytes = (const unsigned char*)PyBytes_AS_STRING(obj);
        arg->size = PyBytes_GET_SIZE(obj);
        return 0;
    }
    if (!PyObject_CheckBuffer(obj)) {
        RaiseNotBytes(obj, what, index);
        return -1;
    }
    /* Any shape, strides or item format: the value is the buffer's bytes in order, as bytes()
     * of it gives them. */
    if (PyObject_GetBuffer(obj, &arg->view, PyBUF_FULL_RO) < 0) {
        arg->view.obj = NULL;
        return -1;
    }
    if (PyBuffer_IsContiguous(&arg->view, 'C')) {
        arg->bytes = (const unsigned char*)arg->view.buf;
        arg->size = arg->view.len;
        return 0;
    }
    const Py_ssize_t size = arg->view.len;
    arg->copy = (unsigned char*)PyMem_Malloc(size > 0 ? (size_t)size : 1);
    if (arg->copy == NULL) {
        PyBuffer_Release(&arg->view);
        PyErr_NoMemory();
        return -1;
    }
    if (PyBuffer_ToContiguous(arg->copy, &arg->view, size, 'C') < 0) {
        PyMem_Free(arg->copy);
        arg->copy = NULL;
        PyBuffer_Release(&arg->view);
        return -1;
    }
    /* The copy stands alone: the exporter is free again at once. */
    PyBuffer_Release(&arg->view);
    arg->view.obj = NULL;
    arg->bytes = arg->copy;
    arg->size = size;
    return 0;
}

void ByteArgRelease(ByteArg* arg) {
    if (arg->copy != NULL) {
        /* It may be a key's copy: cleared before the memory goes back. */
        volatile unsigned char* bytes = arg->copy;
        for (Py_ssize_t i = 0; i < arg->size; ++i) bytes[i] = 0;
        PyMem_Free(arg->copy);
        arg->copy = NULL;
    }
    if (arg->view.obj != NULL) PyBuffer_Release(&arg->view);
}
