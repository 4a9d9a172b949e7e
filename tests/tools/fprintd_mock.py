'''fprintd stand-in for the device-key tests

A manager with one reader that answers Claim, Release, VerifyStart,
VerifyStop and ListEnrolledFingers; the test sends VerifyStatus itself
through the mock interface's EmitSignal and reads the calls with GetCalls.
Parameters: "fingers" (list of enrolled finger names, default one).
'''

import dbus

BUS_NAME = 'net.reactivated.Fprint'
MAIN_OBJ = '/net/reactivated/Fprint/Manager'
MAIN_IFACE = 'net.reactivated.Fprint.Manager'
SYSTEM_BUS = True

DEVICE = '/net/reactivated/Fprint/Device/0'
DEVICE_IFACE = 'net.reactivated.Fprint.Device'


def load(mock, parameters):
    fingers = parameters.get('fingers', ['right-index-finger'])
    mock.AddMethods(MAIN_IFACE, [
        ('GetDefaultDevice', '', 'o', f'ret = "{DEVICE}"'),
        ('GetDevices', '', 'ao', f'ret = ["{DEVICE}"]'),
    ])
    mock.AddObject(DEVICE, DEVICE_IFACE, {'name': 'Stand-in reader', 'scan-type': 'press'}, [
        ('Claim', 's', '', ''),
        ('Release', '', '', ''),
        ('VerifyStart', 's', '', ''),
        ('VerifyStop', '', '', ''),
        ('ListEnrolledFingers', 's', 'as', 'ret = dbus.Array(%r, signature="s")' % list(fingers)),
    ])
