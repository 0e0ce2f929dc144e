#!/usr/bin/env node
// Renders the brand images from the SVG sources. The PNGs and the ICO are
// committed, so building the page never needs rsvg-convert; run this again
// (`node assets/brand/render.mjs` from ui/) after editing an SVG.
// Needs rsvg-convert (Debian: librsvg2-bin) and the Noto Sans CJK fonts.
import { execFileSync } from 'node:child_process'
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const brand = dirname(fileURLToPath(import.meta.url))
const ui = join(brand, '..', '..')
const iconSizes = [16, 24, 32, 48, 64, 256]

function render(svg, width, height, out) {
  mkdirSync(dirname(out), { recursive: true })
  execFileSync('rsvg-convert', ['--width', String(width), '--height', String(height), '--format', 'png', '--output', out, join(brand, svg)])
  return readFileSync(out)
}

// An ICO container whose images are stored as PNG (Windows Vista and later).
function ico(images) {
  const header = Buffer.alloc(6)
  header.writeUInt16LE(0, 0)
  header.writeUInt16LE(1, 2) // icon
  header.writeUInt16LE(images.length, 4)
  const entries = []
  let offset = 6 + 16 * images.length
  for (const { size, png } of images) {
    const entry = Buffer.alloc(16)
    entry.writeUInt8(size >= 256 ? 0 : size, 0) // 0 means 256
    entry.writeUInt8(size >= 256 ? 0 : size, 1)
    entry.writeUInt8(0, 2) // no palette
    entry.writeUInt8(0, 3)
    entry.writeUInt16LE(1, 4) // colour planes
    entry.writeUInt16LE(32, 6) // bits per pixel
    entry.writeUInt32LE(png.length, 8)
    entry.writeUInt32LE(offset, 12)
    offset += png.length
    entries.push(entry)
  }
  return Buffer.concat([header, ...entries, ...images.map((i) => i.png)])
}

render('wordmark.svg', 2167, 726, join(ui, 'assets', 'logo.png'))
copyFileSync(join(ui, 'assets', 'logo.png'), join(ui, 'public', 'logo.png'))
render('icon.svg', 512, 512, join(ui, 'public', 'favicon.png'))
const images = iconSizes.map((size) => ({
  size,
  png: render('icon.svg', size, size, join(ui, 'public', 'icons', `icon-${size}.png`)),
}))
writeFileSync(join(ui, 'public', 'favicon.ico'), ico(images))
console.log('brand images written')
