<?php
// The customer listing as a PHP page over PDO: the same select, the same
// optional State filter (a bound parameter) and OrderBy column (accepted only
// when it names a column), the same page with the values escaped.
// From the environment (or the FastCGI parameters under php-fpm):
//   ORVAK_BENCH_DB          the SQLite database file, opened per request;
//   ORVAK_BENCH_PDO         a PDO data source instead (pgsql:...), kept open
//                           across requests (a persistent connection);
//   ORVAK_BENCH_COLUMNS     "shown": select only the four columns the page
//                           shows, as a PHP author would; otherwise all 15.

$columns = ['CustomerID', 'CompanyName', 'ContactFirstName', 'ContactLastName',
            'BillingAddress', 'City', 'StateOrProvince', 'PostalCode', 'Country',
            'ContactTitle', 'PhoneNumber', 'FaxNumber', 'EmailAddress', 'Notes',
            'LevelOfExperience'];
$footer = 'Customer listing in PHP';

function escape_text($text)
{
    return str_replace(["\n\r", "\r\n", "\n", "\r"], '<BR>',
                       htmlspecialchars((string)$text, ENT_COMPAT | ENT_SUBSTITUTE, 'ISO-8859-1'));
}

function error_page($heading, $message)
{
    global $footer;
    echo "<HTML><BODY>\n<H1><CENTER>", $heading, "<HR></CENTER></H1>", $message,
         "<HR><CENTER><FONT SIZE=-1>", $footer, "</FONT></CENTER></BODY></HTML>\n";
    exit(0);
}

header('Content-type: text/html; charset=utf-8');
$state = $_GET['State'] ?? null;
$orderBy = $_GET['OrderBy'] ?? null;

$selected = getenv('ORVAK_BENCH_COLUMNS') === 'shown'
    ? ['CompanyName', 'ContactLastName', 'ContactFirstName', 'StateOrProvince'] : $columns;
$sql = 'SELECT "' . implode('","', $selected) . '" FROM "Customers"';
$params = [];
if ($state !== null && $state !== '') {
    $sql .= ' WHERE "StateOrProvince" = ?';
    $params[] = $state;
}
if ($orderBy !== null && $orderBy !== '') {
    foreach ($columns as $column) {
        if (strcasecmp($column, $orderBy) === 0) {
            $sql .= ' ORDER BY "' . $column . '"';
            break;
        }
    }
}

try {
    $source = getenv('ORVAK_BENCH_PDO');
    $db = $source ? new PDO($source, null, null, [PDO::ATTR_PERSISTENT => true])
                  : new PDO('sqlite:' . getenv('ORVAK_BENCH_DB'));
    $db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
    $stmt = $db->prepare($sql);
    $stmt->execute($params);
    $row = $stmt->fetch(PDO::FETCH_ASSOC);
} catch (PDOException $e) {
    error_page('Error', escape_text($e->getMessage()));
}
if ($row === false) {
    error_page('Query results', 'No records found<BR>');
}

echo "<HTML>\n<HEAD><TITLE>Customer Listing - State=",
     escape_text($state ?? '[All]'), "  OrderBy=", escape_text($orderBy ?? '[Default]'),
     "</TITLE></HEAD>\n<BODY>\nThe Results of your search were:<BR>",
     "<TABLE WIDTH=\"90%\" BORDER=\"2\" CELLSPACING=\"2\" CELLPADDING=\"2\">\n";
$shown = [['CompanyName', 'Company', 35], ['ContactLastName', 'Last', 25],
          ['ContactFirstName', 'First', 25], ['StateOrProvince', 'State', 15]];
echo "<TR>\n";
foreach ($shown as [$name, $label, $width]) {
    echo "<TH WIDTH=\"$width%\" ALIGN=\"LEFT\" VALIGN=\"CENTER\">\n", $label, "</TD>\n";
}
echo "</TR>\n";
do {
    echo "<TR>\n";
    foreach ($shown as [$name, $label, $width]) {
        echo "<TD WIDTH=\"$width%\" ALIGN=\"LEFT\" VALIGN=\"CENTER\">\n",
             escape_text($row[$name]), "</TD>\n";
    }
    echo "</TR>\n";
} while (($row = $stmt->fetch(PDO::FETCH_ASSOC)) !== false);
echo "</TABLE>\n<HR><CENTER><FONT SIZE=-1>", $footer, "</FONT></CENTER></BODY></HTML>";
