import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { appReady, makeHome, startSession, waitFor } from './harness.mjs';

// Lays a sample screen over the page with the given theme classes and reads
// back what the web view computed for it.
const PROBE = `
  const [classes, dir] = arguments;
  document.documentElement.setAttribute('dir', dir);
  document.getElementById('probe')?.remove();
  const top = document.createElement('div');
  top.id = 'probe';
  top.className = classes;
  top.innerHTML = '<button data-ui="switch" aria-checked="true"><span></span></button>' +
    '<div data-ui="search">s</div><div class="anim-pop">p</div>';
  document.body.appendChild(top);
  const cs = (el) => getComputedStyle(el);
  const knob = top.querySelector('[data-ui=switch] > span');
  return {
    color: cs(top).color,
    font: cs(top).fontFamily,
    knob: cs(knob).transform,
    knobTranslate: cs(knob).translate,
    switchWidth: cs(top.querySelector('[data-ui=switch]')).width,
    search: cs(top.querySelector('[data-ui=search]')).backgroundColor,
    animation: cs(top.querySelector('.anim-pop')).animationName,
  };`;

async function probe(driver, classes, dir = 'ltr') {
  return driver.executeScript(PROBE, classes, dir);
}

describe('the theme in the web view', () => {
  const sessions = [];
  const homes = [];

  async function open(reducedMotion) {
    const home = makeHome();
    if (reducedMotion) {
      // GTK's animation switch is what the web view reports as reduced motion.
      mkdirSync(join(home.config, 'gtk-3.0'), { recursive: true });
      writeFileSync(join(home.config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=0\n');
    }
    homes.push(home);
    const session = await startSession(home);
    sessions.push(session);
    await appReady(session.driver);
    return session.driver;
  }

  let driver;
  before(async () => {
    driver = await open(false);
  });

  after(async () => {
    for (const s of sessions) await s?.close();
    for (const h of homes) h.remove();
  });

  it('loads the style sheet as a file of its own origin', async () => {
    const sheets = await driver.executeScript(
      // The desktop shell adds one inline sheet of its own.
      'return [...document.styleSheets].filter((s) => s.ownerNode.tagName === "LINK").map((s) => s.href); ',
    );
    assert.equal(sheets.length, 1);
    assert.match(sheets[0], /^velotide:\/\/app\/assets\/.+\.css$/);
  });

  it('colours the classic and Modern styles, light and dark, from their tokens', async () => {
    const classic = await probe(driver, 'theme-classic');
    assert.equal(classic.color, 'rgb(17, 24, 39)');
    assert.equal(classic.knob, 'none');
    const classicDark = await probe(driver, 'theme-classic dark');
    assert.equal(classicDark.color, 'rgb(243, 244, 246)');
    const apple = await probe(driver, 'theme-apple');
    assert.equal(apple.color, 'rgb(29, 29, 31)');
    // Both styles' faces resolve to the same ones on this desktop.
    assert.match(classic.font, /^system-ui, .*sans-serif$/);
    assert.equal(apple.font, classic.font);
    assert.equal(apple.switchWidth, '44px');
    // One property moves the knob; a transform as well would add to it.
    assert.equal(apple.knob, 'none');
    assert.equal(apple.search, 'rgba(118, 118, 128, 0.12)');
    const appleDark = await probe(driver, 'theme-apple dark');
    assert.equal(appleDark.color, 'rgb(235, 235, 240)');
    assert.equal(appleDark.search, 'rgba(118, 118, 128, 0.24)');
  });

  it('paints the body dark under a dark document element', async () => {
    const read = () => driver.executeScript('return getComputedStyle(document.body).backgroundColor');
    assert.equal(await read(), 'rgb(255, 255, 255)');
    await driver.executeScript("document.documentElement.classList.add('dark')");
    assert.equal(await read(), 'rgb(15, 23, 42)');
    await driver.executeScript("document.documentElement.classList.remove('dark')");
    assert.equal(await read(), 'rgb(255, 255, 255)');
  });

  it("keeps every Settings switch's knob inside its track, on and off, in both styles and both directions", async () => {
    const setLocal = (items) =>
      driver.executeAsyncScript(
        'const done = arguments[arguments.length - 1]; chrome.storage.local.set(arguments[0]).then(() => done(true), (e) => done(String(e)));',
        items,
      );
    await setLocal({ showAvatars: false, suggestionsEnabled: true });
    await driver.executeScript(
      'document.getElementById("probe")?.remove(); document.querySelector(\'[data-testid="settings-button"]\').click()',
    );
    const read = () =>
      driver.executeScript(`
        const switches = [...document.querySelectorAll('[data-testid="settings-page"] [data-ui="switch"]')];
        return {
          dir: document.documentElement.dir || 'ltr',
          style: [...document.querySelector('[data-testid="app-root"]').classList].find((c) => c.startsWith('theme-')),
          switches: switches.map((s) => {
            const track = s.getBoundingClientRect();
            const knob = s.firstElementChild.getBoundingClientRect();
            return { on: s.getAttribute('aria-checked') === 'true', track: [track.left, track.right], knob: [knob.left, knob.right] };
          }),
        };`);
    for (const [style, language, dir] of [
      ['classic', 'en', 'ltr'],
      ['apple', 'en', 'ltr'],
      ['classic', 'ar', 'rtl'],
      ['apple', 'ar', 'rtl'],
    ]) {
      await setLocal({ uiStyle: style, language });
      // Past the knob's slide.
      const seen = await waitFor(
        async () => {
          const r = await read();
          if (r.dir !== dir || r.style !== `theme-${style}` || r.switches.length < 2) return null;
          await new Promise((done) => setTimeout(done, 50));
          const again = await read();
          return JSON.stringify(again) === JSON.stringify(r) ? r : null;
        },
        15000,
        `settings in ${style} ${dir}`,
      );
      assert.ok(
        seen.switches.some((s) => s.on) && seen.switches.some((s) => !s.on),
        `${style} ${dir}: a switch on and one off`,
      );
      for (const { on, track, knob } of seen.switches) {
        const where = `${style} ${dir} ${on ? 'on' : 'off'}: knob ${knob} in track ${track}`;
        assert.ok(knob[0] >= track[0] && knob[1] <= track[1], where);
        // On sits at the end the text runs to, off at its start.
        const atEnd = dir === 'ltr' ? track[1] - knob[1] : knob[0] - track[0];
        assert.ok(on ? atEnd <= 3 : atEnd >= 12, where);
      }
    }
    await setLocal({ uiStyle: 'classic', language: 'en' });
  });

  it('animates by default and not when the system asks for reduced motion', async () => {
    assert.equal((await probe(driver, 'theme-classic')).animation, 'vt-pop');
    const still = await open(true);
    assert.equal((await probe(still, 'theme-classic')).animation, 'none');
  });
});
