#pragma once

// Makes every thumbnail of a collection view an accessibility element: a
// button named by its file, whose value is its position and state ("3 of 12,
// Active, Selected") and whose press selects it alone. Idempotent.
void installThumbnailAccessibility();
