import { describe, expect, it } from 'vitest';

import { isDisplayableQrImage, qrImageOf } from './qrImage';

describe('isDisplayableQrImage', () => {
  it.each<[string, unknown, boolean]>([
    ['a PNG data URL', 'data:image/png;base64,iVBORw0KGgo=', true],
    ['an SVG data URL in capitals', 'DATA:IMAGE/SVG+XML;base64,PHN2Zz4=', true],
    ['a web address', 'https://example.test/qr.png', false],
    ['a script address', 'javascript:alert(1)', false],
    ['an HTML data URL', 'data:text/html,<script>alert(1)</script>', false],
    ['nothing', null, false],
    ['an empty text', '', false],
  ])('%s', (_, url, expected) => {
    expect(isDisplayableQrImage(url as string | null)).toBe(expected);
  });
});

describe('qrImageOf', () => {
  it('draws a PNG 320 pixels wide', async () => {
    const image = await qrImageOf('https://liteapp.weixin.qq.com/q/7GiQu1?qrcode=qa');
    expect(image).toMatch(/^data:image\/png;base64,/);
    const png = Buffer.from(image!.slice('data:image/png;base64,'.length), 'base64');
    // The width stands in the IHDR chunk, right after the signature and the chunk's length and type.
    expect(png.readUInt32BE(16)).toBe(320);
  });

  it('draws nothing for an empty address', async () => {
    expect(await qrImageOf('  ')).toBeUndefined();
  });
});
