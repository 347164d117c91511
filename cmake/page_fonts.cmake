# Page files that come from the system rather than from src/: the two Japanese fonts that the page
# declares as Migu1C and Migu1C-bold. Ricty Diminished (Debian fonts-ricty-diminished, SIL OFL 1.1)
# stands in for them under the page's font paths, with its copyright and licence text beside them.
# MURALTO_PAGE_EXTRA_FILES holds "page path=file path" pairs for the page-file generator.
set(MURALTO_PAGE_FONT_DIR "/usr/share/fonts/truetype/ricty-diminished"
    CACHE PATH "Folder of the Ricty Diminished TrueType fonts")
set(MURALTO_PAGE_FONT_LICENSE "/usr/share/doc/fonts-ricty-diminished/copyright"
    CACHE FILEPATH "Copyright and licence of the page fonts")

set(MURALTO_PAGE_EXTRA_FILES
  "/assets/migu-1c-regular.ttf=${MURALTO_PAGE_FONT_DIR}/RictyDiminished-Regular.ttf"
  "/assets/migu-1c-bold.ttf=${MURALTO_PAGE_FONT_DIR}/RictyDiminished-Bold.ttf"
  "/assets/fonts-license.txt=${MURALTO_PAGE_FONT_LICENSE}")

foreach(pair IN LISTS MURALTO_PAGE_EXTRA_FILES)
  string(REGEX REPLACE "^[^=]*=" "" file "${pair}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "page file ${file} is missing: run scripts/bootstrap (package fonts-ricty-diminished)")
  endif()
endforeach()
