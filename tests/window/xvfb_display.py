"""An Xvfb server on a display number it picks itself, for tests and benchmarks
that need a real X display. Started and stopped by whoever uses it."""
import os
import select
import shutil
import subprocess


class XvfbDisplay:
    def __init__(self, screen="1280x800x24", timeout=20):
        self.screen = screen
        self.timeout = timeout
        self.process = None
        self.display = None

    def __enter__(self):
        xvfb = shutil.which("Xvfb")
        if xvfb is None:
            raise RuntimeError("Xvfb is not installed (apt-get install xvfb)")
        # -displayfd: the server takes the first free display and writes its
        # number to the pipe, so parallel runs never race for one.
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            [xvfb, "-displayfd", str(write_end), "-screen", "0", self.screen, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(write_end)
        number = b""
        try:
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], self.timeout)
                if not ready:
                    raise RuntimeError("Xvfb did not report a display within %s s" % self.timeout)
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb ended before reporting a display: %s" % self._stderr())
                number += chunk
        except BaseException:
            self.__exit__(None, None, None)
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        return self

    def _stderr(self):
        try:
            self.process.wait(timeout=2)
            return self.process.stderr.read().decode(errors="replace")
        except subprocess.TimeoutExpired:
            return ""

    def __exit__(self, *exc):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process is not None and self.process.stderr is not None:
            self.process.stderr.close()
        return False


def isolated_environment(root, fixtures_bin=None, extra=None):
    """Environment for running the application under `root` only: its own
    HOME, TMPDIR and XDG folders, no session bus, no Wayland, the fake
    programs first on PATH."""
    folders = {}
    for name in ("home", "tmp", "data", "cache", "config", "state", "runtime"):
        path = os.path.join(root, name)
        os.makedirs(path, mode=0o700, exist_ok=True)
        folders[name] = path
    path = os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin")
    if fixtures_bin:
        path = fixtures_bin + os.pathsep + path
    env = {
        "PATH": path,
        "HOME": folders["home"],
        "TMPDIR": folders["tmp"],
        "XDG_DATA_HOME": folders["data"],
        "XDG_CACHE_HOME": folders["cache"],
        "XDG_CONFIG_HOME": folders["config"],
        "XDG_STATE_HOME": folders["state"],
        "XDG_RUNTIME_DIR": folders["runtime"],
        "LANG": "C.UTF-8",
        # No session bus is started for the window: pointing at a socket that
        # does not exist keeps GLib from auto-launching a daemon that would
        # outlive the test.
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(root, "no-session-bus"),
        "NO_AT_BRIDGE": "1",
        "GDK_BACKEND": "x11",
    }
    # The sanitizer build's options (report folder, suppressions) reach the
    # application too, so its reports are not lost with the environment.
    for name in ("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    if extra:
        env.update(extra)
    return env, folders
