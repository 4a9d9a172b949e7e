'''Desktop portal stand-in for the Wayland tests

Speaks the documented interfaces org.freedesktop.portal.GlobalShortcuts
(version 1), org.freedesktop.portal.RemoteDesktop (version 2) and
org.freedesktop.portal.Screenshot (version 2) on
/org/freedesktop/portal/desktop: each request answers with the Response
signal of its request object after the call has returned, as the portal does.
The test reads the calls with GetCalls and sends Activated itself through
EmitSignal.

Parameters:
  "response" (int, default 0): the Response code of every request
  "trigger" (str): the trigger_description given to bound shortcuts
  "screenshot_uri" (str): the uri a screenshot answers with
  "devices" (int, default 1): the devices that Start grants
Read back: the property "Dialogs" of org.freedesktop.DBus.Mock counts the
permission dialogs shown (a Start whose SelectDevices had no valid restore
token), "Typed" lists the keysyms pressed and released, in order.
'''

import dbus
import dbus.service
import dbusmock.mockobject
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False

RD_IFACE = 'org.freedesktop.portal.RemoteDesktop'
SHOT_IFACE = 'org.freedesktop.portal.Screenshot'
REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION_IFACE = 'org.freedesktop.portal.Session'
MOCK_IFACE = 'org.freedesktop.DBus.Mock'


def load(mock, parameters):
    mock.response = int(parameters.get('response', 0))
    mock.trigger = parameters.get('trigger', '')
    mock.screenshot_uri = parameters.get('screenshot_uri', '')
    mock.devices = int(parameters.get('devices', 1))
    mock.sessions = {}   # session path -> state
    mock.tokens = set()  # restore tokens handed out and not yet used
    mock.token_count = 0
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(1)})
    mock.AddProperties(RD_IFACE, {'version': dbus.UInt32(2), 'AvailableDeviceTypes': dbus.UInt32(7)})
    mock.AddProperties(SHOT_IFACE, {'version': dbus.UInt32(2)})
    mock.AddProperties(MOCK_IFACE, {'Dialogs': dbus.UInt32(0), 'Typed': dbus.Array([], signature='(iu)')})

    # A second CreateSession, on another interface: the module has one name
    # per function, so this one is added by hand.
    @dbus.service.method(RD_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        # Remote desktop results name the session as a string.
        path = _new_session(self, sender, options, 'remote')
        return _request(self, sender, options, {'session_handle': path})
    mock.methods.setdefault(RD_IFACE, {})['CreateSession'] = (
        'a{sv}', 'o', '', dbusmock.mockobject.loggedmethod(mock, CreateSession))


def _sender_part(sender):
    return sender[1:].replace('.', '_')


def _request(mock, sender, options, results, code=None):
    '''The request object's path; its Response follows the method's return.'''
    token = str(options.get('handle_token', 'none'))
    path = f'{MAIN_OBJ}/request/{_sender_part(sender)}/{token}'
    code = mock.response if code is None else code

    def answer():
        mock._emit_signal(REQUEST_IFACE, 'Response', 'ua{sv}',
                          (dbus.UInt32(code), dbus.Dictionary(results, signature='sv')), {'path': path})
        return False
    GLib.idle_add(answer)
    return dbus.ObjectPath(path)


def _new_session(mock, sender, options, kind):
    path = f'{MAIN_OBJ}/session/{_sender_part(sender)}/{options["session_handle_token"]}'
    mock.sessions[path] = {'kind': kind, 'owner': sender, 'started': False, 'restore': '', 'persist': 0,
                           'closed': False}
    mock.AddObject(path, SESSION_IFACE, {}, [('Close', '', '', '')])
    return path


def _session(mock, sender, path, kind):
    state = mock.sessions.get(str(path))
    if not state or state['kind'] != kind or state['owner'] != sender:
        raise dbus.exceptions.DBusException('Invalid session', name='org.freedesktop.portal.Error.InvalidArgument')
    return state


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    path = _new_session(self, sender, options, 'shortcuts')
    return _request(self, sender, options, {'session_handle': dbus.ObjectPath(path)})


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
    _session(self, sender, session, 'shortcuts')
    bound = []
    for sid, props in shortcuts:
        entry = {'description': props.get('description', '')}
        if self.trigger:
            entry['trigger_description'] = self.trigger
        bound.append(dbus.Struct((sid, dbus.Dictionary(entry, signature='sv')), signature='sa{sv}'))
    return _request(self, sender, options, {'shortcuts': dbus.Array(bound, signature='(sa{sv})')})


@dbus.service.method(RD_IFACE, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
def SelectDevices(self, session, options, sender=None):
    state = _session(self, sender, session, 'remote')
    state['types'] = int(options.get('types', 0))
    state['persist'] = int(options.get('persist_mode', 0))
    state['restore'] = str(options.get('restore_token', ''))
    return _request(self, sender, options, {})


@dbus.service.method(RD_IFACE, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
def Start(self, session, parent_window, options, sender=None):
    state = _session(self, sender, session, 'remote')
    results = {}
    if state['restore'] in self.tokens:
        # A token serves once; the permission it stood for is kept.
        self.tokens.discard(state['restore'])
        code = 0
    else:
        props = self.props[MOCK_IFACE]
        props['Dialogs'] = dbus.UInt32(props['Dialogs'] + 1)
        code = self.response
    if code == 0:
        state['started'] = True
        results['devices'] = dbus.UInt32(self.devices & state.get('types', 0))
        if state['persist']:
            self.token_count += 1
            token = f'token-{self.token_count}'
            self.tokens.add(token)
            results['restore_token'] = token
    return _request(self, sender, options, results, code)


@dbus.service.method(RD_IFACE, in_signature='oa{sv}iu', out_signature='', sender_keyword='sender')
def NotifyKeyboardKeysym(self, session, options, keysym, state, sender=None):
    s = _session(self, sender, session, 'remote')
    if not s['started'] or not (self.devices & s.get('types', 0) & 1):
        raise dbus.exceptions.DBusException('Session is not started with a keyboard',
                                            name='org.freedesktop.portal.Error.NotAllowed')
    props = self.props[MOCK_IFACE]
    props['Typed'] = dbus.Array(list(props['Typed']) + [dbus.Struct((keysym, state), signature='iu')],
                                signature='(iu)')


@dbus.service.method(SHOT_IFACE, in_signature='sa{sv}', out_signature='o', sender_keyword='sender')
def Screenshot(self, parent_window, options, sender=None):
    results = {'uri': self.screenshot_uri} if self.screenshot_uri else {}
    return _request(self, sender, options, results)
