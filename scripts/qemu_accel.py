"""The QEMU machine a firmware boot runs on, the firmware it boots, the
accelerators it tries and the one place QEMU is started, shared by the test
runners."""

import os
import shutil
import subprocess


def kvm_usable():
    """True when /dev/kvm can be opened; QEMU may still fail to run a guest on it."""
    try:
        fd = os.open("/dev/kvm", os.O_RDWR)
    except OSError:
        return False
    os.close(fd)
    return True


def accelerators(choice):
    """The accelerators to try in order for --accel auto, kvm or tcg: auto tries
    KVM first where it opens and falls back to software emulation."""
    return {"auto": ["kvm", "tcg"] if kvm_usable() else ["tcg"], "kvm": ["kvm"], "tcg": ["tcg"]}[choice]


class Firmware:
    """What the machine boots: one flash image (OVMF.fd), or a CODE/VARS pair
    (the code read-only, the variable store a copy, since the firmware writes
    it); either with SMM, as OVMF's SMM builds require (they refuse to boot on
    a machine without it)."""

    def __init__(self, image=None, code=None, vars=None, smm=False):
        if (image is None) == (code is None) or (code is None) != (vars is None):
            raise ValueError("firmware: give one flash image, or a code image and its variable store")
        self.image, self.code, self.vars, self.smm = image, code, vars, smm

    def files(self):
        return [str(p) for p in (self.image, self.code, self.vars) if p is not None]

    def describe(self):
        flash = os.path.basename(self.image) if self.image else \
            f"{os.path.basename(self.code)} + {os.path.basename(self.vars)}"
        return flash + (", SMM" if self.smm else "")

    def options(self, folder):
        """The QEMU options that give the machine this firmware; a flash image
        the firmware writes is copied into folder first."""
        if self.image and not self.smm:
            return ["-bios", str(self.image)]
        if self.image:
            # SMM firmware keeps its variables in the flash it boots from.
            image = os.path.join(folder, "OVMF.fd")
            shutil.copyfile(self.image, image)
            flash = ["-drive", f"if=pflash,format=raw,unit=0,file={image}"]
        else:
            store = os.path.join(folder, os.path.basename(self.vars))
            shutil.copyfile(self.vars, store)
            flash = ["-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={self.code}",
                     "-drive", f"if=pflash,format=raw,unit=1,file={store}"]
        if self.smm:
            # Only SMM may write the flash; OVMF's SMM builds do not support S3.
            flash += ["-global", "driver=cfi.pflash01,property=secure,value=on",
                      "-global", "ICH9-LPC.disable_s3=1"]
        return flash


def machine_command(firmware, drive, serial_log, accel, smm=False, serial_input=False):
    """QEMU for one boot: q35 (with SMM where asked) with one CPU and 256 MiB, no
    display, network or reboot, the serial port written to serial_log, the
    folder drive as a FAT disk. firmware holds the options that give the
    machine its firmware (-bios FILE, or the pflash drives). With
    serial_input the port also reads what is written to serial_input_path
    (launch makes it)."""
    machine = f"q35,accel={accel},smm={'on' if smm else 'off'}"
    # QEMU's pipe backend reads PATH.in and writes PATH.out.
    serial = ["-chardev", f"pipe,id=serial0,path={serial_log}", "-serial", "chardev:serial0"] if serial_input \
        else ["-serial", f"file:{serial_log}"]
    command = ["qemu-system-x86_64", "-nodefaults", "-machine", machine, "-m", "256", "-smp", "1",
               *firmware, "-display", "none", "-monitor", "none", *serial,
               "-nic", "none", "-no-reboot", "-drive", f"file=fat:rw:{drive},format=raw"]
    if accel == "kvm":
        command += ["-cpu", "host"]
    return command


def serial_input_path(serial_log):
    """The FIFO a boot launched with serial_input reads its serial port's input from."""
    return f"{serial_log}.in"


def launch(firmware, folder, drive, serial_log, qemu_log, accel, extra=(), serial_input=False):
    """Starts one boot of firmware (a Firmware) on accel, extra options added;
    QEMU's own output goes to qemu_log, a fresh serial_log receives the
    serial port (and with serial_input, type_keys gives it input). Returns
    the process."""
    for path in (serial_log, f"{serial_log}.out", serial_input_path(serial_log)):
        if os.path.lexists(path):
            os.unlink(path)
    if serial_input:
        open(serial_log, "wb").close()
        os.symlink(os.path.basename(serial_log), f"{serial_log}.out")
        os.mkfifo(serial_input_path(serial_log))
    command = machine_command(firmware.options(folder), drive, serial_log, accel, firmware.smm,
                              serial_input) + list(extra)
    with open(qemu_log, "wb") as log:
        return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)


def type_keys(serial_log, data):
    """Sends data to the serial port of a boot launched with serial_input
    (QEMU holds the FIFO open for reading and writing, so this never blocks)."""
    fd = os.open(serial_input_path(serial_log), os.O_WRONLY | os.O_NONBLOCK)
    try:
        os.write(fd, data)
    finally:
        os.close(fd)


def stop(process):
    """Ends a boot: asked first, then killed."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start(firmware, folder, drive, serial_log, qemu_log, choice, runs, extra=(), note=None):
    """A boot on the first accelerator of choice that runs the guest. A KVM
    that opens may still fail to run it: with a fallback left, runs(process)
    says whether the guest got going on KVM (it may wait for output); if not,
    that boot is stopped, note(text) told, and the next accelerator tried.
    Returns (process, accel)."""
    accels = accelerators(choice)
    for accel in accels:
        process = launch(firmware, folder, drive, serial_log, qemu_log, accel, extra)
        if accel == "kvm" and accel != accels[-1] and not runs(process):
            stop(process)
            if note:
                note("KVM did not run the firmware, using software emulation")
            continue
        return process, accel
    raise AssertionError("no accelerator to try")
