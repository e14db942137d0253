/* The transform of values into new bytes objects. Every value is first gathered while the GIL
 * is held (its bytes pinned, its result allocated); then the bytes are copied and transformed
 * with the GIL released when there is enough of them to be worth it, touching no Python object;
 * then, with the GIL back, the sources are let go and any failure is raised. */
#include <Python.h>
#include <stdint.h>
#include <string.h>

#include "binding.h"

/* Work is counted in bytes, and each value as this many more for what it costs beyond its bytes.
 * Below GIL_RELEASE_WORK the transform takes less time than handing the GIL over and back. */
#define VALUE_WORK ((size_t)64)
#define GIL_RELEASE_WORK ((size_t)8192)
/* Values up to this size are copied a word at a time while their zero bytes are looked for, in
 * one pass: cheaper on a field of a table than a copy and a search. */
#define SHORT_VALUE ((size_t)256)
/* A long value is copied and transformed a window at a time, so that the transform works on
 * bytes the copy has just brought into the cache. */
#define WINDOW_BYTES ((size_t)262144)
/* A batch is gathered and transformed this many values at a time: bounded memory for any
 * number of values, and the GIL handed over between groups. */
#define BATCH_GROUP 512
/* The most slots a batch's result list is made with from an iterator's length hint. */
#define HINT_MOST ((Py_ssize_t)1 << 20)
/* How far ahead of the gathering the next value's object is fetched into the cache. */
#define PREFETCH_AHEAD 16

PyObject* DataError;

PyDoc_STRVAR(DataError_doc,
             "A value that cannot be transformed: it holds a zero byte, it is longer than\n"
             "2147483647 bytes, or it is longer than the key's profile settles under\n"
             "require_certain=True. A subclass of ValueError.\n\n"
             "index: the value's position in a batch (crypt_many), or None for one value.\n"
             "offset: the offset of the value's first zero byte, or None for another problem.");

int DataErrorInit(PyObject* module) {
    PyObject* attributes = Py_BuildValue("{sOsO}", "index", Py_None, "offset", Py_None);
    if (attributes == NULL) return -1;
    DataError = PyErr_NewExceptionWithDoc("hostcrypt.DataError", DataError_doc, PyExc_ValueError,
                                          attributes);
    Py_DECREF(attributes);
    if (DataError == NULL) return -1;
    return PyModule_AddObjectRef(module, "DataError", DataError);
}

/* Raises DataError(message) with its index (-1: none) and offset (-1: none). */
static void RaiseDataError(PyObject* message, Py_ssize_t index, Py_ssize_t offset) {
    if (message == NULL) return;
    PyObject* error = PyObject_CallOneArg(DataError, message);
    Py_DECREF(message);
    if (error == NULL) return;
    PyObject* index_value = index >= 0 ? PyLong_FromSsize_t(index) : Py_NewRef(Py_None);
    PyObject* offset_value = offset >= 0 ? PyLong_FromSsize_t(offset) : Py_NewRef(Py_None);
    if (index_value != NULL && offset_value != NULL &&
        PyObject_SetAttrString(error, "index", index_value) == 0 &&
        PyObject_SetAttrString(error, "offset", offset_value) == 0) {
        PyErr_SetObject(DataError, error);
    }
    Py_XDECREF(index_value);
    Py_XDECREF(offset_value);
    Py_DECREF(error);
}

/* "data" or "item 3", as the message's subject. */
static PyObject* Subject(Py_ssize_t index) {
    return index >= 0 ? PyUnicode_FromFormat("item %zd", index) : PyUnicode_FromString("data");
}

static void RaiseTooLong(Py_ssize_t index, Py_ssize_t size) {
    PyObject* subject = Subject(index);
    if (subject == NULL) return;
    RaiseDataError(PyUnicode_FromFormat("%U is %zd bytes long; a value may be at most %d bytes",
                                        subject, size, HOSTCRYPT_LENGTH_MAX),
                   index, -1);
    Py_DECREF(subject);
}

/* Raises the error for a transform that returned `result`. */
static void RaiseCryptError(const hostcrypt_key* key, int result, Py_ssize_t index, size_t size,
                            size_t zero_at) {
    PyObject* subject = Subject(index);
    if (subject == NULL) return;
    switch (result) {
        case HOSTCRYPT_ERROR_ZERO_BYTE:
            RaiseDataError(PyUnicode_FromFormat("%U holds a zero byte at offset %zu; pass "
                                                "allow_zero_bytes=True to transform it anyway "
                                                "(it will not come back as it was)",
                                                subject, zero_at),
                           index, (Py_ssize_t)zero_at);
            break;
        case HOSTCRYPT_ERROR_TOO_LONG:
            RaiseTooLong(index, (Py_ssize_t)size);
            break;
        case HOSTCRYPT_ERROR_UNCERTAIN:
            RaiseDataError(
                PyUnicode_FromFormat("%U is %zu bytes long, longer than the %lld bytes "
                                     "that the key's profile settles "
                                     "(require_certain=True)",
                                     subject, size, (long long)hostcrypt_key_certain_length(key)),
                index, -1);
            break;
        default:
            PyErr_Format(PyExc_SystemError, "hostcrypt: %s", hostcrypt_strerror(result));
            break;
    }
    Py_DECREF(subject);
}

/* One value's work: its bytes copied into its result and transformed there. */
typedef struct {
    const unsigned char* source;
    unsigned char* target;
    size_t size;
} CryptJob;

/* Copies a short value, returning the offset of its first zero byte, or `size` if it has none. */
static size_t CopyFindingZero(unsigned char* target, const unsigned char* source, size_t size) {
    const uint64_t ones = 0x0101010101010101u;
    const uint64_t highs = 0x8080808080808080u;
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        uint64_t word;
        memcpy(&word, source + at, 8);
        memcpy(target + at, &word, 8);
        /* Non-zero exactly when one of the word's bytes is zero. */
        if (((word - ones) & ~word & highs) != 0) break;
    }
    for (; at < size; ++at) {
        if (source[at] == 0) return at;
        target[at] = source[at];
    }
    return size;
}

static int CopyAndCrypt(const hostcrypt_key* key, unsigned flags, const CryptJob* job,
                        size_t* zero_at) {
    if (job->size <= SHORT_VALUE && (flags & HOSTCRYPT_ALLOW_ZERO_BYTES) == 0) {
        const size_t zero = CopyFindingZero(job->target, job->source, job->size);
        if (zero < job->size) {
            *zero_at = zero;
            return HOSTCRYPT_ERROR_ZERO_BYTE;
        }
        /* Known to hold none: the library need not look again. */
        return hostcrypt_key_crypt(key, job->target, job->size, flags | HOSTCRYPT_ALLOW_ZERO_BYTES,
                                   zero_at);
    }
    if (job->size <= WINDOW_BYTES) {
        memcpy(job->target, job->source, job->size);
        return hostcrypt_key_crypt(key, job->target, job->size, flags, zero_at);
    }
    for (size_t at = 0; at < job->size; at += WINDOW_BYTES) {
        const size_t count = job->size - at < WINDOW_BYTES ? job->size - at : WINDOW_BYTES;
        memcpy(job->target + at, job->source + at, count);
        const int result =
            hostcrypt_key_crypt_window(key, job->target + at, job->size, at, count, flags, zero_at);
        if (result != HOSTCRYPT_OK) return result;
    }
    return HOSTCRYPT_OK;
}

/* Runs the jobs in order, the GIL released when they hold `work` (see VALUE_WORK) of at least
 * GIL_RELEASE_WORK; stops at the first failure. Returns the failed job's index (its result in
 * *result), or -1. */
static Py_ssize_t RunJobs(const hostcrypt_key* key, unsigned flags, const CryptJob* jobs,
                          Py_ssize_t count, size_t work, int* result, size_t* zero_at) {
    Py_ssize_t failed = -1;
    PyThreadState* saved = work >= GIL_RELEASE_WORK ? PyEval_SaveThread() : NULL;
    for (Py_ssize_t i = 0; i < count; ++i) {
        /* An empty result may be the interpreter's shared empty bytes object: never written. */
        if (jobs[i].size == 0) continue;
        *result = CopyAndCrypt(key, flags, &jobs[i], zero_at);
        if (*result != HOSTCRYPT_OK) {
            failed = i;
            break;
        }
    }
    if (saved != NULL) PyEval_RestoreThread(saved);
    return failed;
}

PyObject* CryptOne(const hostcrypt_key* key, unsigned flags, PyObject* data) {
    ByteArg arg;
    if (ByteArgGet(data, &arg, "data", -1) < 0) return NULL;
    PyObject* out = NULL;
    if (arg.size > HOSTCRYPT_LENGTH_MAX) {
        RaiseTooLong(-1, arg.size);
    } else if ((out = PyBytes_FromStringAndSize(NULL, arg.size)) != NULL) {
        const CryptJob job = {arg.bytes, (unsigned char*)PyBytes_AS_STRING(out), (size_t)arg.size};
        int result = HOSTCRYPT_OK;
        size_t zero_at = 0;
        if (RunJobs(key, flags, &job, 1, job.size + VALUE_WORK, &result, &zero_at) >= 0) {
            Py_CLEAR(out);
            RaiseCryptError(key, result, -1, job.size, zero_at);
        }
    }
    ByteArgRelease(&arg);
    return out;
}

/* The batch's result list, filled in order. It is made at the expected length and kept from
 * the garbage collector until it is whole: no Python code can reach it, slots not yet filled
 * included. It holds only bytes and None, so it is part of no cycle. */
typedef struct {
    PyObject* list;
    Py_ssize_t filled;
} BatchOut;

static int OutStart(BatchOut* out, Py_ssize_t expected) {
    out->filled = 0;
    out->list = PyList_New(expected);
    if (out->list == NULL) return -1;
    PyObject_GC_UnTrack(out->list);
    return 0;
}

/* Appends `value`, stealing the reference. */
static int OutPut(BatchOut* out, PyObject* value) {
    if (out->filled < PyList_GET_SIZE(out->list)) {
        PyList_SET_ITEM(out->list, out->filled, value);
    } else {
        const int appended = PyList_Append(out->list, value);
        Py_DECREF(value);
        if (appended < 0) return -1;
    }
    out->filled++;
    return 0;
}

/* The whole list, cut to the values there were; NULL (the list freed) on failure. */
static PyObject* OutFinish(BatchOut* out) {
    if (out->filled < PyList_GET_SIZE(out->list) &&
        PyList_SetSlice(out->list, out->filled, PyList_GET_SIZE(out->list), NULL) < 0) {
        Py_CLEAR(out->list);
        return NULL;
    }
    PyObject_GC_Track(out->list);
    return out->list;
}

/* One group of a batch: the values gathered, each holding its source. */
typedef struct {
    CryptJob jobs[BATCH_GROUP];
    PyObject* sources[BATCH_GROUP]; /* strong references, one a job */
    Py_ssize_t indexes[BATCH_GROUP];
    ByteArg* args; /* buffers of values other than bytes; allocated when needed */
    Py_ssize_t arg_count;
    Py_ssize_t count;
    size_t work;
} BatchGroup;

static void GroupRelease(BatchGroup* group) {
    for (Py_ssize_t i = 0; i < group->count; ++i) Py_DECREF(group->sources[i]);
    for (Py_ssize_t i = 0; i < group->arg_count; ++i) ByteArgRelease(&group->args[i]);
    group->count = 0;
    group->arg_count = 0;
    group->work = 0;
}

/* Adds one value (not None) of the batch: pins its bytes, puts its result in `out`. Steals the
 * reference to `item`. 0, or -1 with an exception set. */
static int GroupAdd(BatchGroup* group, PyObject* item, Py_ssize_t index, BatchOut* out) {
    const unsigned char* bytes;
    Py_ssize_t size;
    if (PyBytes_CheckExact(item)) {
        bytes = (const unsigned char*)PyBytes_AS_STRING(item);
        size = PyBytes_GET_SIZE(item);
    } else {
        if (group->args == NULL) {
            group->args = (ByteArg*)PyMem_Calloc(BATCH_GROUP, sizeof(ByteArg));
            if (group->args == NULL) {
                Py_DECREF(item);
                PyErr_NoMemory();
                return -1;
            }
        }
        ByteArg* arg = &group->args[group->arg_count];
        if (ByteArgGet(item, arg, "item", index) < 0) {
            Py_DECREF(item);
            return -1;
        }
        group->arg_count++;
        bytes = arg->bytes;
        size = arg->size;
    }
    CryptJob* job = &group->jobs[group->count];
    group->sources[group->count] = item;
    group->indexes[group->count] = index;
    group->count++;
    job->source = bytes;
    job->target = NULL;
    job->size = 0;
    if (size > HOSTCRYPT_LENGTH_MAX) {
        RaiseTooLong(index, size);
        return -1;
    }
    PyObject* result = PyBytes_FromStringAndSize(NULL, size);
    if (result == NULL) return -1;
    job->target = (unsigned char*)PyBytes_AS_STRING(result);
    job->size = (size_t)size;
    group->work += (size_t)size + VALUE_WORK;
    return OutPut(out, result);
}

/* Transforms the group's values; 0, or -1 with the first failure raised. */
static int GroupRun(BatchGroup* group, const hostcrypt_key* key, unsigned flags) {
    int result = HOSTCRYPT_OK;
    size_t zero_at = 0;
    const Py_ssize_t failed =
        RunJobs(key, flags, group->jobs, group->count, group->work, &result, &zero_at);
    if (failed < 0) return 0;
    RaiseCryptError(key, result, group->indexes[failed], group->jobs[failed].size, zero_at);
    return -1;
}

/* The values of a batch one by one: a list or tuple read in place (a list as it stands at each
 * step, as its iterator reads it), anything else through its iterator. */
typedef struct {
    PyObject* sequence; /* borrowed: an exact list or tuple, or NULL */
    PyObject* iterator;
    iternextfunc next;
    Py_ssize_t at;
} BatchValues;

static int ValuesStart(BatchValues* values, PyObject* iterable, Py_ssize_t* expected) {
    values->at = 0;
    values->iterator = NULL;
    values->next = NULL;
    if (PyList_CheckExact(iterable) || PyTuple_CheckExact(iterable)) {
        values->sequence = iterable;
        *expected = Py_SIZE(iterable);
        return 0;
    }
    values->sequence = NULL;
    values->iterator = PyObject_GetIter(iterable);
    if (values->iterator == NULL) return -1;
    values->next = Py_TYPE(values->iterator)->tp_iternext;
    /* Only a hint: the list grows past it if need be, and a wrong one costs no more than this. */
    *expected = PyObject_LengthHint(iterable, 0);
    if (*expected > HINT_MOST) *expected = HINT_MOST;
    return *expected < 0 ? -1 : 0;
}

/* A new reference to the next value; NULL at the end, or with an exception set. */
static PyObject* ValuesNext(BatchValues* values) {
    if (values->sequence != NULL) {
        const Py_ssize_t size = Py_SIZE(values->sequence);
        if (values->at >= size) return NULL;
        PyObject** items = PySequence_Fast_ITEMS(values->sequence);
        /* The values' objects lie all over memory: ask for one a few steps ahead in time. */
        if (values->at + PREFETCH_AHEAD < size)
            __builtin_prefetch(items[values->at + PREFETCH_AHEAD]);
        return Py_NewRef(items[values->at++]);
    }
    PyObject* item = values->next(values->iterator);
    if (item == NULL && PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_StopIteration))
        PyErr_Clear();
    return item;
}

PyObject* CryptMany(const hostcrypt_key* key, unsigned flags, PyObject* iterable) {
    if (PyBytes_Check(iterable) || PyByteArray_Check(iterable) || PyMemoryView_Check(iterable) ||
        PyUnicode_Check(iterable)) {
        PyErr_Format(PyExc_TypeError,
                     "values must be an iterable of values (a list of bytes, say), not a single "
                     "'%.100s': use crypt() for one value",
                     Py_TYPE(iterable)->tp_name);
        return NULL;
    }
    BatchValues values;
    Py_ssize_t expected = 0;
    BatchOut out = {NULL, 0};
    BatchGroup group;
    group.args = NULL;
    group.arg_count = 0;
    group.count = 0;
    group.work = 0;
    if (ValuesStart(&values, iterable, &expected) < 0 || OutStart(&out, expected) < 0) goto fail;
    for (int ended = 0; !ended;) {
        while (group.count < BATCH_GROUP) {
            PyObject* item = ValuesNext(&values);
            if (item == NULL) {
                if (PyErr_Occurred()) goto fail;
                ended = 1;
                break;
            }
            const Py_ssize_t index = out.filled;
            if (item == Py_None) {
                if (OutPut(&out, item) < 0) goto fail;
            } else if (GroupAdd(&group, item, index, &out) < 0) {
                goto fail;
            }
        }
        if (GroupRun(&group, key, flags) < 0) goto fail;
        GroupRelease(&group);
    }
    PyMem_Free(group.args);
    Py_XDECREF(values.iterator);
    return OutFinish(&out);

fail:
    GroupRelease(&group);
    PyMem_Free(group.args);
    Py_XDECREF(out.list);
    Py_XDECREF(values.iterator);
    return NULL;
}
