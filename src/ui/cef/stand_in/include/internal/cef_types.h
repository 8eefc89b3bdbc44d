/*
 * Carries data between application and runtime by value or reference, without reference counts.
 * Settings and URL parts hold raw cef_string_t fields, written and read by attaching a CefString
 * to the field's address. The struct owning such fields clears them in its destructor and cannot
 * be copied. On/off options are ints, with 0 for off.
 */
#pragma once
// Plain types of the browser API: enums, rectangles, events, settings.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "include/internal/cef_string.h"

#ifdef _WIN32
#include <windows.h>
typedef HWND cef_window_handle_t;
#else
typedef void* cef_window_handle_t;
#endif
typedef cef_window_handle_t CefWindowHandle;

typedef enum { STATE_DEFAULT = 0, STATE_ENABLED, STATE_DISABLED } cef_state_t;

typedef enum {
  LOGSEVERITY_DEFAULT,
  LOGSEVERITY_VERBOSE,
  // An alias, so the two cannot both be cases of one switch. It also sets the numbers after it:
  // both are 1, LOGSEVERITY_INFO is 2 and LOGSEVERITY_FATAL is 5.
  LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
  LOGSEVERITY_INFO,
  LOGSEVERITY_WARNING,
  LOGSEVERITY_ERROR,
  LOGSEVERITY_FATAL,
  LOGSEVERITY_DISABLE = 99
} cef_log_severity_t;

typedef enum { PET_VIEW = 0, PET_POPUP } cef_paint_element_type_t;
typedef enum { MBT_LEFT = 0, MBT_MIDDLE, MBT_RIGHT } cef_mouse_button_type_t;
typedef enum { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR } cef_key_event_type_t;

// Bit flags to be combined: UU_NORMAL | UU_SPACES is 1 | 2 = 3. In C++ the result is an int and
// needs a cast back to this type.
typedef enum {
  UU_NONE = 0,
  UU_NORMAL = 1 << 0,
  UU_SPACES = 1 << 1,
  UU_PATH_SEPARATORS = 1 << 2,
  UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS = 1 << 3,
  UU_REPLACE_PLUS_WITH_SPACE = 1 << 4,
} cef_uri_unescape_rule_t;

// The runtime reports many more codes than these: a fixed underlying type
// keeps every one a valid value.
typedef enum : int { ERR_NONE = 0, ERR_FAILED = -2, ERR_ABORTED = -3 } cef_errorcode_t;
// What a resource-request hook answers.
typedef enum { RV_CANCEL = 0, RV_CONTINUE, RV_CONTINUE_ASYNC } cef_return_value_t;
typedef enum { TT_LINK = 0, TT_EXPLICIT = 1 } cef_transition_type_t;
// The numbers have gaps, so a switch over them needs a default branch for values not named here.
typedef enum { WOD_UNKNOWN = 0, WOD_NEW_FOREGROUND_TAB = 3, WOD_NEW_POPUP = 5 } cef_window_open_disposition_t;

struct CefRect {
  int x = 0, y = 0, width = 0, height = 0;
  CefRect() = default;
  CefRect(int x_, int y_, int w, int h) : x(x_), y(y_), width(w), height(h) {}
  void Set(int x_, int y_, int w, int h) { x = x_, y = y_, width = w, height = h; }
  // Negative sizes count as empty too: 10 by 0 and 10 by -5 both do.
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  // Compares the fields exactly, so two empty rectangles at different positions are not equal.
  bool operator==(const CefRect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

struct CefMouseEvent {
  int x = 0, y = 0;
  uint32_t modifiers = 0;
};

struct CefKeyEvent {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = 0;
  int windows_key_code = 0;
  int native_key_code = 0;
  int is_system_key = 0;
  // A single UTF-16 unit: a character above U+FFFF needs two and does not fit in one event.
  char16 character = 0;
  char16 unmodified_character = 0;
  int focus_on_editable_field = 0;
};

struct CefPopupFeatures {
  int x = 0, y = 0, width = 0, height = 0;
};

// The structs below own their strings: not copyable, cleared on destruction.
struct CefStringFieldsOwner {
  // Has to be spelled out, because declaring the copy constructor suppresses the implicit default
  // one.
  CefStringFieldsOwner() = default;
  // A copied struct would hold the same buffer and destructor pointer, and both destructors would
  // free it. Declaring this also rules out implicit moves.
  CefStringFieldsOwner(const CefStringFieldsOwner&) = delete;
  CefStringFieldsOwner& operator=(const CefStringFieldsOwner&) = delete;
};

struct CefSettings : CefStringFieldsOwner {
  // The struct's own size, filled in by default; leave it as it is.
  size_t size = sizeof(CefSettings);
  int no_sandbox = 0;
  // The braces zero the struct. Without them the destructor's cef_string_clear would read an
  // indeterminate pointer and might call it.
  cef_string_t browser_subprocess_path{};
  // CefDoMessageLoopWork is for running with this off, when the application's own thread has to
  // pump the runtime.
  int multi_threaded_message_loop = 0;
  int external_message_pump = 0;
  int windowless_rendering_enabled = 0;
  cef_string_t cache_path{};
  cef_string_t log_file{};
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  cef_string_t resources_dir_path{};
  cef_string_t locales_dir_path{};
  uint32_t background_color = 0;
  ~CefSettings() {
    // Each string field must be listed here: one added above but left out would leak its buffer.
    for (cef_string_t* s : {&browser_subprocess_path, &cache_path, &log_file, &resources_dir_path, &locales_dir_path})
      cef_string_clear(s);
  }
};

struct CefBrowserSettings : CefStringFieldsOwner {
  size_t size = sizeof(CefBrowserSettings);
  int windowless_frame_rate = 0;
  cef_string_t default_encoding{};
  uint32_t background_color = 0;
  ~CefBrowserSettings() { cef_string_clear(&default_encoding); }
};

struct CefWindowInfo : CefStringFieldsOwner {
  cef_string_t window_name{};
  cef_window_handle_t parent_window = nullptr;
  int windowless_rendering_enabled = 0;
  int shared_texture_enabled = 0;
  int external_begin_frame_enabled = 0;
  // Selects off-screen rendering, where the pixels go to CefRenderHandler::OnPaint instead of a
  // window. The parent handle is only stored.
  void SetAsWindowless(CefWindowHandle parent) {
    windowless_rendering_enabled = 1;
    parent_window = parent;
  }
  ~CefWindowInfo() { cef_string_clear(&window_name); }
};

// Filled by CefParseURL. Read a part through a CefString built from the field's address, while
// this struct is alive.
struct CefURLParts : CefStringFieldsOwner {
  cef_string_t spec{}, scheme{}, username{}, password{}, host{}, port{}, origin{}, path{}, query{}, fragment{};
  ~CefURLParts() {
    // Names the same ten fields as the declaration above; keep the two lists in step.
    for (cef_string_t* s : {&spec, &scheme, &username, &password, &host, &port, &origin, &path, &query, &fragment})
      cef_string_clear(s);
  }
};

struct CefRequestContextSettings : CefStringFieldsOwner {
  size_t size = sizeof(CefRequestContextSettings);
  cef_string_t cache_path{};
  int persist_session_cookies = 0;
  int persist_user_preferences = 0;
  cef_string_t accept_language_list{};
  // Clears the two strings; the int fields need nothing.
  ~CefRequestContextSettings() {
    for (cef_string_t* s : {&cache_path, &accept_language_list}) cef_string_clear(s);
  }
};

// What the runtime's start is given: on Windows the program's module handle,
// as an HINSTANCE and nothing looser. Elsewhere the runtime takes argc/argv;
// no deliverable is built there, so the host builds carry the handle through
// as it came, for the tests to see.
typedef struct _cef_main_args_t {
#ifdef _WIN32
  HINSTANCE instance;
#else
  void* instance;
#endif
} cef_main_args_t;

class CefMainArgs : public cef_main_args_t {
 public:
  // Value-initializes the base, so instance is null instead of indeterminate.
  CefMainArgs() : cef_main_args_t{} {}
#ifdef _WIN32
  // Explicit, so a bare handle does not silently turn into a CefMainArgs.
  explicit CefMainArgs(HINSTANCE hInstance) : cef_main_args_t{hInstance} {}
#else
  explicit CefMainArgs(void* instance) : cef_main_args_t{instance} {}
#endif
};

// The list of changed areas handed to CefRenderHandler::OnPaint, which re-exports this name inside
// its class.
typedef std::vector<CefRect> RectList;
