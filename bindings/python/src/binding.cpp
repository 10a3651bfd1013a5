#include "binding.hpp"

#include <string>

namespace tessamorin::py {
namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": CPython's format_missing().
std::string quoted_list(std::span<const char* const> names) {
  std::string out;
  const std::size_t n = names.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += (n == 2) ? " and " : (i + 1 == n ? ", and " : ", ");
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

bool missing_arguments(const Signature& sig, PyObject** slots) {
  const char* missing[kMaxParams];
  std::size_t count = 0;
  for (std::size_t i = 0; i < sig.required; ++i)
    if (slots[i] == nullptr) missing[count++] = sig.params[i];
  if (count == 0) return false;
  PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", sig.name,
               count, count == 1 ? "" : "s",
               quoted_list(std::span<const char* const>(missing, count)).c_str());
  return true;
}

void too_many_positional(const Signature& sig, Py_ssize_t given) {
  const std::size_t total = sig.params.size();
  const std::string takes =
      sig.required == total
          ? std::to_string(total) + " positional argument" + (total == 1 ? "" : "s")
          : "from " + std::to_string(sig.required) + " to " + std::to_string(total) +
                " positional arguments";
  PyErr_Format(PyExc_TypeError, "%s() takes %s but %zd %s given", sig.name, takes.c_str(), given,
               given == 1 ? "was" : "were");
}

}  // namespace

bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots) {
  const std::size_t nparams = sig.params.size();
  for (std::size_t i = 0; i < nparams; ++i) slots[i] = nullptr;
  const std::size_t npos = static_cast<std::size_t>(nargs) < nparams ? nargs : nparams;
  for (std::size_t i = 0; i < npos; ++i) slots[i] = args[i];

  // Keywords first, then the positional count, then missing arguments: the
  // order in which CPython reports a call that is wrong in several ways.
  const Py_ssize_t nkw = kwnames ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t j = 0; j < nkw; ++j) {
    PyObject* key = PyTuple_GetItem(kwnames, j);
    if (key == nullptr) return false;
    std::size_t i = 0;
    // Compared by value: keyword names built at run time are not interned.
    for (; i < nparams; ++i)
      if (PyUnicode_CompareWithASCIIString(key, sig.params[i]) == 0) break;
    if (i == nparams) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
      return false;
    }
    if (slots[i] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.name,
                   sig.params[i]);
      return false;
    }
    slots[i] = args[nargs + j];
  }
  if (static_cast<std::size_t>(nargs) > nparams) {
    too_many_positional(sig, nargs);
    return false;
  }
  return !missing_arguments(sig, slots);
}

void rewrap_argument_error(const char* name) {
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return;
  if (!PyErr_GivenExceptionMatches(exc, PyExc_TypeError)) {
    PyErr_SetRaisedException(exc);
    return;
  }
  Ref old = Ref::steal(exc);
  Ref text = Ref::steal(PyObject_Str(old.get()));
  if (!text) return;
  Ref cause = Ref::steal(PyException_GetCause(old.get()));
  PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text.get());
  if (cause) {
    PyObject* fresh = PyErr_GetRaisedException();
    PyException_SetCause(fresh, cause.release());  // steals the cause
    PyErr_SetRaisedException(fresh);
  }
}

bool convert_double(PyObject* obj, const char* name, double& out) {
  const double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) {
    rewrap_argument_error(name);
    return false;
  }
  out = v;
  return true;
}

int try_convert_flag(PyObject* obj, bool& out) {
  if (PyBool_Check(obj)) {
    out = (obj == Py_True);
    return 1;
  }
  // NumPy's boolean scalar: type "bool_" (NumPy 1.x) or "bool" (2.x) defined
  // in module "numpy".
  PyTypeObject* type = Py_TYPE(obj);
  Ref type_name = Ref::steal(PyType_GetName(type));
  if (!type_name) {
    PyErr_Clear();
    return 0;
  }
  if (PyUnicode_CompareWithASCIIString(type_name.get(), "bool_") != 0 &&
      PyUnicode_CompareWithASCIIString(type_name.get(), "bool") != 0)
    return 0;
  Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) {
    PyErr_Clear();
    return 0;
  }
  if (!PyUnicode_Check(module.get()) ||
      PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0)
    return 0;
  const int truth = PyObject_IsTrue(obj);
  if (truth < 0) return -1;
  out = truth != 0;
  return 1;
}

bool convert_flag(PyObject* obj, const char* name, bool& out) {
  const int status = try_convert_flag(obj, out);
  if (status == 1) return true;
  if (status == 0) {
    Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(obj)));
    if (!type_name) return false;
    PyErr_Format(PyExc_TypeError, "argument '%s': '%U' object cannot be converted to a boolean",
                 name, type_name.get());
  }
  return false;
}

bool convert_u64(PyObject* obj, const char* name, std::uint64_t& out) {
  Ref index = PyLong_Check(obj) ? Ref::borrow(obj) : Ref::steal(PyNumber_Index(obj));
  if (!index) {
    rewrap_argument_error(name);
    return false;
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}

PyObject* raise_value_error(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return nullptr;
}

PyObject* make_float(double value) { return PyFloat_FromDouble(value); }

bool dict_set_float(PyObject* dict, const char* key, double value) {
  Ref v = Ref::steal(PyFloat_FromDouble(value));
  return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

}  // namespace tessamorin::py
