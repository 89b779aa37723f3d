"""Checks bindings/python on Linux:
    python3 check.py BINDING_DIR LAYOUT HOST_LIBRARY
LAYOUT is what layout_probe printed from the header. x64 Linux and x64
Windows align these ctypes field types alike, so the layout ctypes computes
here is the one it computes on Windows. The module must import without
loading any library; then every export through it, against the host build
of the library, which has no encoder."""
import ctypes
import enum
import gc
import sys

failures = 0


def check(condition, what):
    global failures
    if not condition:
        print("FAIL " + what, file=sys.stderr)
        failures += 1


def loaded_libraries():
    with open("/proc/self/maps") as maps:
        return {line.split()[-1] for line in maps if "tsrecorder" in line and "/" in line}


def read_facts(path):
    """The fact table layout_probe printed: {kind: {name: value}}; fields as
    {struct: {field: (offset, size)}}."""
    facts = {"export": {}, "callback": {}, "mode": {}, "hresult": {}, "event": {}, "flag": {}, "constant": {},
             "framerate": {}, "struct": {}, "field": {}}
    with open(path) as table:
        for line in table:
            words = line.split()
            kind = words[0]
            if kind == "export":
                facts[kind][words[1]] = words[3:]
            elif kind == "callback":
                facts[kind][words[1]] = words[2:]
            elif kind == "field":
                facts[kind].setdefault(words[1], {})[words[2]] = (int(words[3]), int(words[4]))
            else:
                facts[kind][words[1]] = int(words[2])
    return facts


# What each ctypes type is in the table's words.
WORDS = {None: "void", ctypes.c_int32: "i32", ctypes.c_uint32: "i32", ctypes.c_uint8: "u8", ctypes.c_int64: "i64",
         ctypes.c_void_p: "ptr", ctypes.c_char_p: "ptr"}


def words_of(kind, facts):
    """kind's word, or for a callback type its signature, as the table has it."""
    if kind in WORDS:
        return [WORDS[kind]]
    if isinstance(kind, type) and issubclass(kind, ctypes._Pointer):
        return [kind._type_.__name__ + "*"]
    if isinstance(kind, type) and issubclass(kind, ctypes._CFuncPtr):
        return ["callback(" + " ".join(words_of(kind._restype_, facts) +
                                       [w for a in kind._argtypes_ for w in words_of(a, facts)]) + ")"]
    return ["unknown %r" % (kind,)]


def table_words(words, facts):
    """The table's words with each callback type written as its signature."""
    return [("callback(" + " ".join(facts["callback"][w]) + ")") if w in facts["callback"] else w for w in words]


def compare_facts(facts):
    """The module's declarations against the fact table, each difference a failure."""
    declared = tsrecorder._DECLARATIONS
    check(sorted(declared) == sorted(facts["export"]),
          "the module declares %s; the library exports %s" % (sorted(declared), sorted(facts["export"])))
    for name, words in facts["export"].items():
        if name not in declared:
            continue
        result, arguments = declared[name]
        mine = words_of(result, facts) + [w for a in arguments for w in words_of(a, facts)]
        check(mine == table_words(words, facts), "%s is declared %s; the header has %s"
              % (name, " ".join(mine), " ".join(table_words(words, facts))))
    modes = {mode.name: mode.value for mode in tsrecorder.DeviceMode}
    check(modes == facts["mode"], "DeviceMode is %s; the header has %s" % (modes, facts["mode"]))
    for name, value in facts["hresult"].items():
        check(getattr(tsrecorder, "E_" + name, None) == value, "E_%s is %r; the header has %d"
              % (name, getattr(tsrecorder, "E_" + name, None), value))
    for kind, prefix in (("event", "EVENT_"), ("flag", ""), ("constant", "")):
        for name, value in facts[kind].items():
            mine = getattr(tsrecorder, prefix + name, None)
            check(mine == value, "%s%s is %r; the header has %d" % (prefix, name, mine, value))
    rates = {name[len("FRAMERATE_"):]: getattr(tsrecorder, name) for name in dir(tsrecorder)
             if name.startswith("FRAMERATE_")}
    check(rates == facts["framerate"], "the FRAMERATE_ codes are %s; the header has %s" % (rates, facts["framerate"]))
    structs = {"EncodingSetting": tsrecorder.EncodingSetting, "TsrDeviceInfo": tsrecorder.TsrDeviceInfo,
               "TsrEvent": tsrecorder.TsrEvent}
    check(sorted(structs) == sorted(facts["struct"]), "records %s; the header has %s"
          % (sorted(structs), sorted(facts["struct"])))
    for name, size in facts["struct"].items():
        struct = structs.get(name)
        if struct is None:
            continue
        check(ctypes.sizeof(struct) == size, "sizeof(%s) is %d, the header's %d" % (name, ctypes.sizeof(struct), size))
        fields = {field: (getattr(struct, field).offset, getattr(struct, field).size) for field, _ in struct._fields_}
        check(fields == facts["field"][name], "%s's fields (offset, size) are %s; the header has %s"
              % (name, fields, facts["field"][name]))


binding_dir, layout_path, host_library = sys.argv[1:4]
sys.path.insert(0, binding_dir)
import tsrecorder  # noqa: E402

check(tsrecorder._lib is None and not loaded_libraries(), "importing the module loaded a library")

# The stub beside the module (tsrecorder.pyi, for mypy) names every public
# function, class and method with the module's own parameters.
import ast  # noqa: E402
import inspect  # noqa: E402
import os  # noqa: E402

with open(os.path.join(binding_dir, "tsrecorder.pyi")) as stub_file:
    stub = ast.parse(stub_file.read())


def stub_parameters(node):
    args = node.args
    return [a.arg for a in args.posonlyargs + args.args + args.kwonlyargs]


stubbed = {}
for node in stub.body:
    if isinstance(node, ast.FunctionDef):
        stubbed[node.name] = stub_parameters(node)
    elif isinstance(node, ast.ClassDef):
        for member in node.body:
            if isinstance(member, (ast.FunctionDef, ast.AsyncFunctionDef)):
                stubbed[node.name + "." + member.name] = stub_parameters(member)
for name in tsrecorder.__all__:
    value = getattr(tsrecorder, name)
    if inspect.isfunction(value):
        mine = list(inspect.signature(value).parameters)
        check(stubbed.get(name) == mine, "the stub has %s(%s), the module %s(%s)" % (name, stubbed.get(name), name, mine))
    elif inspect.isclass(value) and value.__module__ == "tsrecorder" and not issubclass(value, (enum.Enum, ctypes.Structure)):
        for member, function in vars(value).items():
            if inspect.isfunction(function) and (not member.startswith("_") or member in (
                    "__init__", "__enter__", "__exit__", "__iter__", "__aenter__", "__aexit__", "__aiter__", "__anext__")):
                mine = list(inspect.signature(function).parameters)
                key = name + "." + member
                theirs = stubbed.get(key)
                if member == "__init__" and theirs is None and name in ("DeviceInfo", "Device"):
                    continue   # made by the module, not by its users
                # A stub may name what *exc gathers.
                same = theirs == mine or (mine[-1:] == ["exc"] and theirs is not None and theirs[:len(mine) - 1] == mine[:-1])
                check(same, "the stub has %s(%s), the module (%s)" % (key, theirs, mine))

facts = read_facts(layout_path)
compare_facts(facts)
header = {name: offset for name, (offset, _) in facts["field"]["EncodingSetting"].items()}
Setting = tsrecorder.EncodingSetting
try:
    tsrecorder.set_encoding_setting({"framerateCode": 0})
    check(False, "set_encoding_setting() took a dict")
except TypeError:
    pass
check(tsrecorder._lib is None, "a refused argument loaded the library")

# Where load() finds the library without a path: TSRECORDER_DLL, beside the
# module, the release zip's bin/ (the module in bindings/python/), the DLL search.
import os  # noqa: E402
import shutil  # noqa: E402
import tempfile  # noqa: E402

check(tsrecorder.find_library() == "tsrecorder.dll", "no TSRECORDER_DLL: %s" % tsrecorder.find_library())
os.environ["TSRECORDER_DLL"] = host_library
check(tsrecorder.find_library() == host_library, "TSRECORDER_DLL: %s" % tsrecorder.find_library())
os.environ["TSRECORDER_DLL"] = "/nonexistent/tsrecorder.dll"
try:
    tsrecorder.find_library()
    check(False, "a TSRECORDER_DLL that names no file was taken")
except OSError as error:
    check("TSRECORDER_DLL names /nonexistent/tsrecorder.dll" in str(error), "TSRECORDER_DLL of no file: %s" % error)
del os.environ["TSRECORDER_DLL"]
with tempfile.TemporaryDirectory() as release:
    os.makedirs(os.path.join(release, "bin"))
    os.makedirs(os.path.join(release, "bindings", "python"))
    shutil.copy(tsrecorder.__file__, os.path.join(release, "bindings", "python"))
    os.symlink(host_library, os.path.join(release, "bin", "tsrecorder.dll"))
    import subprocess  # noqa: E402
    found = subprocess.run([sys.executable, "-c", "import tsrecorder; print(tsrecorder.find_library())"],
                           cwd=os.path.join(release, "bindings", "python"), capture_output=True, text=True).stdout.strip()
    check(found == os.path.join(release, "bin", "tsrecorder.dll"), "the release layout: %r" % found)
    os.symlink(host_library, os.path.join(release, "bindings", "python", "tsrecorder.dll"))
    found = subprocess.run([sys.executable, "-c", "import tsrecorder; print(tsrecorder.find_library())"],
                           cwd=os.path.join(release, "bindings", "python"), capture_output=True, text=True).stdout.strip()
    check(found == os.path.join(release, "bindings", "python", "tsrecorder.dll"), "beside the module: %r" % found)

tsrecorder.load(host_library)
check(host_library in loaded_libraries(), "load() did not load %s" % host_library)
try:
    tsrecorder.load("/elsewhere/tsrecorder.so")
    check(False, "a second load() of another library was taken")
except RuntimeError:
    pass

# Every export, with no encoder present.
tsrecorder.set_device_discover_callback(lambda name: check(False, "a device appeared: " + name))
tsrecorder.set_device_removed_callback(lambda name: check(False, "a device was removed: " + name))
tsrecorder.set_mode_change_callback(lambda mode: check(False, "a mode changed: %s" % mode))
tsrecorder.set_mpeg2ts_packet_callback(lambda batch: check(False, "a batch arrived"))
gc.collect()
check(tsrecorder.start_capture() == tsrecorder.E_DEVICE_NOT_CONNECTED, "start_capture() without a device")
check(tsrecorder.stop_capture() == tsrecorder.E_DEVICE_NOT_CONNECTED, "stop_capture() without a device")
setting = tsrecorder.get_encoding_setting()
check(bytes(setting) == bytes(40), "get_encoding_setting() without a device: %r" % setting)
record = Setting(framerateCode=tsrecorder.FRAMERATE_50P, videoBitrate=0x0102030405060708, bFrames=1,
                 audioBitrate=-2, cabac=1)
raw = bytes(record)
check(int.from_bytes(raw[header["videoBitrate"]:header["videoBitrate"] + 8], "little") == 0x0102030405060708,
      "videoBitrate in the record's bytes")
check(raw[header["cabac"]] == 1 and raw[header["bFrames"]] == 1, "flags in the record's bytes")
check(tsrecorder.set_encoding_setting(record) is False, "set_encoding_setting() without a device")
tsrecorder.print_info()
for bad, error in [(-1, ValueError), (2 ** 31, ValueError), (1.5, TypeError), ("10", TypeError), (True, TypeError)]:
    try:
        tsrecorder.set_batch_latency(bad)
        check(False, "set_batch_latency(%r) raises %s" % (bad, error.__name__))
    except error:
        pass
tsrecorder.set_batch_latency(10)
check(tsrecorder.library().setBatchLatency(-1) == 0, "setBatchLatency(-1) is refused by the library")
tsrecorder.set_batch_latency(0)
check(tsrecorder.init_recorders() is False, "init_recorders() where no encoder is registered")
tsrecorder.shutdown_recorders()

# The console lines to a logger instead of standard output (fd 1).
import logging  # noqa: E402
import os  # noqa: E402
import tempfile  # noqa: E402


class Collect(logging.Handler):
    def __init__(self):
        super().__init__()
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())


collected = Collect()
logger = logging.getLogger("tsrecorder.check")
logger.addHandler(collected)
logger.setLevel(logging.INFO)
logger.propagate = False
with tempfile.TemporaryFile() as out:
    sys.stdout.flush()
    saved = os.dup(1)
    os.dup2(out.fileno(), 1)
    try:
        tsrecorder.log_console_lines(logger)
        check(tsrecorder.init_recorders() is False, "init_recorders() with the lines logged")
        tsrecorder.set_console_line_callback(None)
    finally:
        os.dup2(saved, 1)
        os.close(saved)
    out.seek(0)
    check(out.read() == b"", "standard output got console lines while a logger took them")
check(collected.lines[0] == "-2147221164" and collected.lines[-1] == "Error initializing StreamingDrivers"
      and len(collected.lines) == 7, "the logger got %r" % collected.lines)
try:
    tsrecorder.set_console_line_callback("print")
    check(False, "set_console_line_callback() took a string")
except TypeError:
    pass

# Called from inside a callback, the library is refused, not entered. The
# registered ctypes function is run as the SDK would run it.
refused = []


def stop_from_callback(batch):
    try:
        tsrecorder.stop_capture()
    except RuntimeError as error:
        refused.append(str(error))


tsrecorder.set_mpeg2ts_packet_callback(stop_from_callback)
tsrecorder._current["packet"](None, 0)
check(len(refused) == 1 and "from inside a tsrecorder callback" in refused[0],
      "stop_capture() inside the packet callback is refused")
check(tsrecorder.stop_capture() == tsrecorder.E_DEVICE_NOT_CONNECTED, "stop_capture() after the callback")

# Replacing a callback keeps nothing of the replaced one: 20,000 replacements,
# each a closure holding 1 KiB, cost no more memory than a few of them.
import tracemalloc  # noqa: E402

tracemalloc.start()
held = tracemalloc.get_traced_memory()[0]
for n in range(20000):
    ballast = bytes(1024)
    tsrecorder.set_mpeg2ts_packet_callback(lambda batch, ballast=ballast: None)
    tsrecorder.set_device_removed_callback(lambda name, ballast=ballast: None)
gc.collect()
grown = tracemalloc.get_traced_memory()[0] - held
tracemalloc.stop()
check(grown < 1 << 20, "20,000 callback replacements kept %d bytes" % grown)

for setter in ("set_device_discover_callback", "set_device_removed_callback", "set_mode_change_callback",
               "set_mpeg2ts_packet_callback"):
    getattr(tsrecorder, setter)(None)

print("python: all checks passed" if failures == 0 else "python: %d checks failed" % failures, file=sys.stderr)
sys.exit(0 if failures == 0 else 1)
