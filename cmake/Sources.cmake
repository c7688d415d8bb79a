# Source lists by layer. The logic layer is everything that is not a screen
# (the shared modules src/domain and src/playback included);
# presentation folders, each feature's registration (features/<f>/<f>_feature.*,
# which builds its pages), the shared UI foundation (shared/: navigation,
# theme, widgets), the Qt platform services and the composition root (app/)
# go to the UI layer.
file(GLOB_RECURSE _all_cpp CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h)

set(PARLOWEN_LOGIC_SOURCES)
set(PARLOWEN_UI_SOURCES)
set(PARLOWEN_HOST_SOURCES)
foreach(f IN LISTS _all_cpp)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${f})
  if(rel MATCHES "^host/")
    list(APPEND PARLOWEN_HOST_SOURCES ${f})
  elseif(rel MATCHES "^host_api/" OR rel STREQUAL "app/app_entry.cpp" OR rel MATCHES "^tool_guard/")
    # header-only interface / compiled into the app library itself / a program of its own
  elseif(rel MATCHES "/presentation/" OR rel MATCHES "^features/[^/]+/[^/]+_feature\\.(h|cpp)$"
         OR rel MATCHES "^shared/" OR rel MATCHES "^platform/widgets/" OR rel MATCHES "^app/")
    list(APPEND PARLOWEN_UI_SOURCES ${f})
  else()
    list(APPEND PARLOWEN_LOGIC_SOURCES ${f})
  endif()
endforeach()

# The host of each system: main.cpp everywhere but Windows; on Windows the
# native window (win32_main.cpp, engine_host_window.*, win32/).
if(WIN32)
  list(FILTER PARLOWEN_HOST_SOURCES EXCLUDE REGEX "/src/host/main\\.cpp$")
else()
  list(FILTER PARLOWEN_HOST_SOURCES EXCLUDE REGEX "/src/host/(win32/|win32_main\\.cpp$|engine_host_window\\.)")
endif()
