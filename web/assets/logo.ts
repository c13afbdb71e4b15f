// The wordmark, for light backgrounds: "Tid" in the teal gradient, "vara" in near-black.
const LOGO_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 32" fill="none">' +
  '<defs>' +
  '<linearGradient id="tid" x1="0%" y1="0%" x2="100%" y2="0%">' +
  '<stop offset="0%" stop-color="#0d9488"/>' +
  '<stop offset="100%" stop-color="#14b8a6"/>' +
  '</linearGradient>' +
  '</defs>' +
  '<text x="0" y="24" font-family="system-ui, -apple-system, sans-serif" font-size="26" font-weight="700" letter-spacing="-0.5">' +
  '<tspan fill="url(#tid)">Tid</tspan>' +
  '<tspan fill="#0f172a">vara</tspan>' +
  '</text>' +
  '</svg>'

// The SVG is plain ASCII, so btoa needs no UTF-8 step.
export const logoDataUrl = 'data:image/svg+xml;base64,' + btoa(LOGO_SVG)
