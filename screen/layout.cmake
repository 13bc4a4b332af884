# The main screen, the prompts, the palette and the not-ready retry join
# library `screen` from here (included by screen/CMakeLists.txt).
target_sources(screen PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/drive_retry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/palette.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prompts.cpp
)
