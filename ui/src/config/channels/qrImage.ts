// QR codes as the channel panels show them: drawn here from a login address,
// or taken from the gateway only when it is an image the page can show.
import QRCode from 'qrcode';

/** Whether a QR code handed over by the gateway may be shown as an image: only an inline image, never a page or script address. */
export function isDisplayableQrImage(url: string | null | undefined): url is string {
  return typeof url === 'string' && url.trim().toLowerCase().startsWith('data:image/');
}

/** The QR code of a text as a PNG data URL (320 pixels, a margin of one module, level M); none for an empty text or a failure. */
export async function qrImageOf(text: string): Promise<string | undefined> {
  if (text.trim() === '') {
    return undefined;
  }
  try {
    return await QRCode.toDataURL(text, { type: 'image/png', margin: 1, width: 320, errorCorrectionLevel: 'M' });
  } catch {
    return undefined;
  }
}
