#include "platform/widgets/outline_font_weight.h"

#include "core/logging/log_categories.h"

#if defined(PARLOWEN_HAS_FREETYPE)
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

// QtGui's own FreeType library (the one its font engines load faces with),
// exported for exactly this kind of driver setting.
FT_Library qt_getFreetype();
#endif

namespace parlowen {

void drawOutlineFontsAtOneWeight()
{
#if defined(PARLOWEN_HAS_FREETYPE)
    static const bool done = [] {
        FT_Bool noStemDarkening = true;
        const FT_Error error = FT_Property_Set(qt_getFreetype(), "cff", "no-stem-darkening", &noStemDarkening);
        if (error != 0)
            qCWarning(lcApp) << "outline fonts keep stem darkening: FreeType error" << int(error);
        return true;
    }();
    (void)done;
#endif
}

} // namespace parlowen
