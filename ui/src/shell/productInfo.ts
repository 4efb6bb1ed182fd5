// Product constants shown by the top bar and the settings dialog. The page's
// version is its own and differs from the desktop program's.
export const ProductInfo = Object.freeze({
  productName: 'Kavri',
  version: '1.0.0-rc1',
  airGappedStatement:
    'All model processing and data indexing execute locally on this workstation with zero outbound telemetry.',
});
