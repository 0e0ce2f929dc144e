// The page's content security policy, put into the built entry page. Scripts,
// styles, images and fonts come from the page's own origin only, so nothing a
// script could fetch from elsewhere can run with the command bridge in reach.
// Exceptions, each for a named user:
// - inline styles: the terminal widget writes its own <style> elements and the
//   report screenshot copies computed styles inline;
// - data: and blob: images and fonts: the report screenshot draws the page
//   through an SVG image with the page's fonts embedded;
// Connections go to the page's own origin only: the window makes none, and the
// browser tests' bridge transport (`?bridge=ws://127.0.0.1:PORT`) is a
// WebSocket on the very host and port that serve the page, which 'self'
// covers. (A ws: source would also let plain http fetches through.)
export const contentSecurityPolicy = [
  "default-src 'none'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "font-src 'self' data: blob:",
  "connect-src 'self'",
  "base-uri 'none'",
  "form-action 'none'",
  "object-src 'none'",
].join('; ')
