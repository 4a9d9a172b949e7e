/*
 * Types text by sending key events over its own connection to the compositor. connect() binds a
 * seat and the keyboard manager, creates a keyboard, uploads a US keymap and fills a
 * character-to-key table from that same keymap. can_type() and type_text() then look characters up
 * in this table, so what they accept matches what the compositor was told. Requests are queued by
 * the client library; sync() is where they are known to be handled and where a broken or refused
 * connection shows up.
 */
#include "platform/wayland/virtual_keyboard.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include <glib.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace velotide::wayland {

namespace {

// The key of one character: its evdev code and whether Shift is needed.
struct KeyPress {
    uint32_t code;
    bool shift;
};

uint32_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds cut to 32 bits, as the protocol carries them: 5 s and 250000000 ns give 5250.
    // The value wraps after about 49.7 days.
    return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Code points of a UTF-8 text; false when it is not valid UTF-8.
bool code_points(std::string_view utf8, std::vector<uint32_t>* out) {
    // The loop below steps by each lead byte's length, which holds only for valid text. With an
    // explicit length, a zero byte inside the text also counts as invalid.
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) return false;
    for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p))
        out->push_back(g_utf8_get_char(p));
    return true;
}

}  // namespace

struct VirtualKeyboard::Impl {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    uint32_t shift_mask = 0;
    // Filled once by set_up_keymap() and only read afterwards.
    std::map<uint32_t, KeyPress> keys;  // code point -> key

    // connect() may give up at any step, so each member may still be null. The proxies go before
    // the display they belong to, and the flush sends the keyboard's destroy request before the
    // connection closes.
    ~Impl() {
        if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (manager) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* self = static_cast<Impl*>(data);
        // The first seat announced wins and later ones are ignored. Version 1 is enough, since the
        // seat is only passed on when the keyboard is created.
        if (!self->seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
            self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (!self->manager && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
            self->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        }
    }
    static void global_remove(void*, wl_registry*, uint32_t) {}

    // The US layout: handed to the compositor, and read here for the key of
    // each character (its first level, else its Shift level).
    std::string set_up_keymap() {
        // Keeps the XKB_DEFAULT_* variables from altering the layout chosen here.
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        if (!context) return "no keymap context";
        xkb_rule_names names{};
        names.rules = "evdev";
        names.model = "pc105";
        names.layout = "us";
        xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        xkb_context_unref(context);
        if (!keymap) return "no US keymap";
        xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
        // A mask has one bit per modifier index: index 0 gives 1, index 3 would give 8. 0 stands
        // for a keymap without Shift.
        shift_mask = shift == XKB_MOD_INVALID ? 0 : (1u << shift);
        for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc <= xkb_keymap_max_keycode(keymap); ++kc) {
            for (xkb_level_index_t level = 0; level < 2; ++level) {
                const xkb_keysym_t* syms = nullptr;
                int n = xkb_keymap_key_get_syms_by_level(keymap, kc, 0, level, &syms);
                // Skips levels that carry no keysym or several, which do not stand for one
                // character.
                if (n != 1) continue;
                uint32_t cp = xkb_keysym_to_utf32(syms[0]);
                // Printable characters only: control keys (Return, Tab, ...)
                // would act in the window rather than type.
                if (cp < 0x20 || cp == 0x7f) continue;
                // Without a Shift bit this level could not be reached, so its characters stay out
                // of the table and can_type() answers false for them.
                if (level == 1 && !shift_mask) continue;
                // A character on several keys keeps its first, unshifted one.
                auto it = keys.find(cp);
                // XKB keycodes are evdev codes plus 8, and the key request takes the evdev code:
                // the A key, keycode 38, is stored as 30, plain for 'a' and with Shift for 'A'. A
                // Shift entry gives way to a later key that has the character on its plain level,
                // never the reverse.
                if (it == keys.end() || (it->second.shift && level == 0)) keys[cp] = KeyPress{kc - 8, level == 1};
            }
        }
        char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        xkb_keymap_unref(keymap);
        if (!text) return "no keymap text";
        // The terminating zero is part of the keymap the compositor reads, so it is written and
        // counted.
        size_t size = std::strlen(text) + 1;
        // Without MFD_ALLOW_SEALING the seals added below would be refused.
        int fd = memfd_create("velotide-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        std::string error;
        if (fd < 0) {
            error = std::string("keymap file: ") + std::strerror(errno);
        } else {
            size_t done = 0;
            while (done < size) {
                ssize_t w = ::write(fd, text + done, size - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    error = std::string("keymap file: ") + std::strerror(errno);
                    break;
                }
                // A write may take only part of the text; the next round goes on from here.
                done += static_cast<size_t>(w);
            }
            if (error.empty()) {
                // Sealing comes after the last write, since F_SEAL_WRITE forbids more. The
                // compositor can then map the file knowing that it will neither shrink nor change.
                fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
                // The protocol wants a keymap before the first key event. The client library
                // duplicates the descriptor when it queues the request, so ours can be closed
                // right after.
                zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                               static_cast<uint32_t>(size));
            }
            ::close(fd);
        }
        free(text);
        return error;
    }

    // Waits until the compositor has handled every request sent so far.
    std::string sync() {
        if (wl_display_roundtrip(display) < 0) {
            int code = wl_display_get_error(display);
            // The display may hold no error code of its own; EPIPE then supplies the text.
            return std::string("compositor connection lost: ") + std::strerror(code ? code : EPIPE);
        }
        return "";
    }
};

VirtualKeyboard::VirtualKeyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VirtualKeyboard::~VirtualKeyboard() = default;

std::unique_ptr<VirtualKeyboard> VirtualKeyboard::connect(const char* display_name, std::string* error) {
    auto impl = std::make_unique<Impl>();
    impl->display = wl_display_connect(display_name);
    if (!impl->display) {
        *error = "no Wayland compositor";
        return nullptr;
    }
    // The library keeps the pointer to the listener, so it must outlive this call. The Impl passed
    // as data lives on the heap and keeps its address when its owner is moved.
    static const wl_registry_listener listener = {&Impl::global, &Impl::global_remove};
    impl->registry = wl_display_get_registry(impl->display);
    wl_registry_add_listener(impl->registry, &listener, impl.get());
    // The globals are announced during this wait, so seat and manager can be judged only after it.
    if (std::string e = impl->sync(); !e.empty()) {
        *error = e;
        return nullptr;
    }
    if (!impl->seat) {
        *error = "no seat";
        return nullptr;
    }
    if (!impl->manager) {
        *error = "no virtual keyboard";
        return nullptr;
    }
    // Must come before set_up_keymap(), which sends the keymap through this keyboard.
    impl->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(impl->manager, impl->seat);
    if (std::string e = impl->set_up_keymap(); !e.empty()) {
        *error = e;
        return nullptr;
    }
    // A compositor that refuses the keyboard ends the connection here.
    if (std::string e = impl->sync(); !e.empty()) {
        *error = e;
        return nullptr;
    }
    return std::unique_ptr<VirtualKeyboard>(new VirtualKeyboard(std::move(impl)));
}

bool VirtualKeyboard::can_type(std::string_view utf8) const {
    std::vector<uint32_t> cps;
    if (!code_points(utf8, &cps)) return false;
    for (uint32_t cp : cps)
        if (!impl_->keys.count(cp)) return false;
    return true;
}

std::string VirtualKeyboard::type_text(std::string_view utf8) {
    std::vector<uint32_t> cps;
    if (!code_points(utf8, &cps)) return "text is not UTF-8";
    // All keys are looked up before the first is sent; otherwise a missing character at the end
    // would leave the text half typed.
    std::vector<KeyPress> presses;
    for (uint32_t cp : cps) {
        auto it = impl_->keys.find(cp);
        if (it == impl_->keys.end()) return "no key for a character";
        presses.push_back(it->second);
    }
    zwp_virtual_keyboard_v1* kb = impl_->keyboard;
    for (const KeyPress& k : presses) {
        // Modifiers travel in a request of their own, set before the press and cleared after the
        // release so that they do not reach the next character. "aB" sends key 30 down and up, the
        // Shift mask, key 48 down and up, then mask 0.
        if (k.shift) zwp_virtual_keyboard_v1_modifiers(kb, impl_->shift_mask, 0, 0, 0);
        zwp_virtual_keyboard_v1_key(kb, now_ms(), k.code, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(kb, now_ms(), k.code, WL_KEYBOARD_KEY_STATE_RELEASED);
        if (k.shift) zwp_virtual_keyboard_v1_modifiers(kb, 0, 0, 0, 0);
    }
    return impl_->sync();
}

}  // namespace velotide::wayland
