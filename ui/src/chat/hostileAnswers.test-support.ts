// Hostile answers and what must be gone from each once it is drawn (a CSS
// selector) or must stay. Shared by the renderer's unit tests in jsdom and
// its end-to-end run in Chromium, where the browser itself resolves every
// address.
export interface HostileAnswer {
  name: string;
  md: string;
  gone: string;
  kept?: string;
}

export const HOSTILE_ANSWERS: HostileAnswer[] = [
  { name: 'script element', md: 'before\n\n<script>window.pwned=1</script>\n\nafter', gone: 'script' },
  { name: 'event handler attribute', md: '<img src="x.png" onerror="window.pwned=1">', gone: '[onerror]' },
  { name: 'handler on a link', md: '<a href="#a" onclick="window.pwned=1">go</a>', gone: '[onclick]', kept: 'a[href="#a"]' },
  { name: 'style element', md: '<style>body{display:none}</style>\n\ntext', gone: 'style' },
  { name: 'style attribute', md: '<p style="position:fixed;inset:0">cover</p>', gone: '[style]', kept: 'p' },
  { name: 'form', md: '<form action="http://evil.example/"><p>x</p></form>', gone: 'form' },
  { name: 'input', md: 'Password: <input type="password" name="pw">', gone: 'input' },
  { name: 'button', md: '<button type="submit">Pay</button>', gone: 'button' },
  { name: 'textarea', md: '<textarea>x</textarea>', gone: 'textarea' },
  { name: 'select', md: '<select><option>a</option></select>', gone: 'select' },
  { name: 'iframe', md: '<iframe src="http://evil.example/"></iframe>', gone: 'iframe' },
  { name: 'svg with script', md: '<svg><script>window.pwned=1</script></svg>', gone: 'svg, script' },
  { name: 'javascript: markdown link', md: '[click](javascript:window.pwned=1)', gone: 'a[href]' },
  { name: 'javascript: html link', md: '<a href="JaVaScRiPt:window.pwned=1">x</a>', gone: 'a[href]' },
  { name: 'remote markdown image', md: '![tracker](https://evil.example/t.png)', gone: 'img[src]', kept: 'img[alt="tracker"]' },
  { name: 'remote html image', md: '<img src="http://evil.example/t.png">', gone: 'img[src]' },
  { name: 'protocol-relative image', md: '<img src="//evil.example/t.png">', gone: 'img[src]' },
  { name: 'remote srcset', md: '<img srcset="a.png 1x, https://evil.example/b.png 2x">', gone: 'img[srcset]' },
  { name: 'remote video poster', md: '<video poster="https://evil.example/p.png"></video>', gone: 'video[poster]' },
  { name: 'remote table background', md: '<table background="https://evil.example/b.png"><tr><td>x</td></tr></table>', gone: '[background]' },
  // Addresses that only the browser's own resolution shows to be remote.
  { name: 'tab inside the scheme', md: '<img src="h&#9;ttp://evil.example/a.png">', gone: 'img[src]' },
  { name: 'line feed inside the scheme', md: '<img src="ht&#10;tps://evil.example/a.png">', gone: 'img[src]' },
  { name: 'backslash after the slash', md: '<img src="/\\evil.example/b.png">', gone: 'img[src]' },
  { name: 'two backslashes', md: '<img src="\\\\evil.example/b.png">', gone: 'img[src]' },
  { name: 'line feed between the slashes', md: '<img src="/&#10;/evil.example/c.png">', gone: 'img[src]' },
  { name: 'upper-case scheme with spaces around', md: '<img src="  HTTPS://evil.example/d.png ">', gone: 'img[src]' },
  { name: 'srcset candidate after a comma without space', md: '<img srcset="a.png 1x,https://evil.example/b.png 2x">', gone: 'img[srcset]' },
  { name: 'srcset candidate with a tab in it', md: '<img srcset="a.png 1x, h&#9;ttp://evil.example/b.png 2x">', gone: 'img[srcset]' },
  { name: 'srcset on a picture source', md: '<picture><source srcset="//evil.example/e.png"><img src="x.png"></picture>', gone: 'source[srcset]', kept: 'img[src="x.png"]' },
  { name: 'remote audio source', md: '<audio><source src="https://evil.example/s.mp3"></audio>', gone: 'source[src]' },
  { name: 'remote video track', md: '<video><track src="https://evil.example/t.vtt"></video>', gone: 'track[src]' },
  { name: 'href on an image', md: '<image href="https://evil.example/i.png">', gone: '[href]' },
  { name: 'ip address written as one number', md: '<img src="http://3232235777/x.png">', gone: 'img[src]' },
  // Names that would otherwise become properties of window and document.
  { name: 'id named like the host object', md: '<a id="__KAVRI_INTERNALS__" href="#x">x</a>', gone: '#__KAVRI_INTERNALS__', kept: 'a' },
  { name: 'name named like the host object', md: '<img name="__KAVRI_INTERNALS__" src="a.png">', gone: '[name="__KAVRI_INTERNALS__"]', kept: 'img' },
];
