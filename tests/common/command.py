"""Runs a command for a test that builds or runs programs."""
import subprocess


def run(cmd, timeout=240, **kw):
    """The command's standard output; raises AssertionError with both outputs
    when it fails."""
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, **kw)
    if p.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} failed ({p.returncode}):\n{p.stdout}\n{p.stderr}")
    return p.stdout
