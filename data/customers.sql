-- The Customers table of the data source ORVAK, with sample customers.
-- Plain SQL that both SQLite and PostgreSQL accept: double-quoted identifiers,
-- standard literals (an apostrophe is doubled), one multi-row INSERT. MariaDB
-- reads it unchanged in the session modes ANSI_QUOTES and NO_BACKSLASH_ESCAPES.

BEGIN;

DROP TABLE IF EXISTS "Customers";

CREATE TABLE "Customers" (
    "CustomerID" INTEGER PRIMARY KEY,
    "CompanyName" VARCHAR(255),
    "ContactFirstName" VARCHAR(255),
    "ContactLastName" VARCHAR(255),
    "BillingAddress" VARCHAR(255),
    "City" VARCHAR(255),
    "StateOrProvince" VARCHAR(255),
    "PostalCode" VARCHAR(255),
    "Country" VARCHAR(255),
    "ContactTitle" VARCHAR(255),
    "PhoneNumber" VARCHAR(255),
    "FaxNumber" VARCHAR(255),
    "EmailAddress" VARCHAR(255),
    "Notes" VARCHAR(255),
    "LevelOfExperience" VARCHAR(255)
);

-- A State page reads one state's rows: without this it reads the table.
CREATE INDEX "CustomersByState" ON "Customers" ("StateOrProvince");

-- A page of rows sorted by a shown column (ORVAK_PAGE_ROWS) reads one range
-- of the column's index, the key being its last part: without these every
-- page sorts the table.
CREATE INDEX "CustomersByCompany" ON "Customers" ("CompanyName", "CustomerID");
CREATE INDEX "CustomersByLastName" ON "Customers" ("ContactLastName", "CustomerID");
CREATE INDEX "CustomersByFirstName" ON "Customers" ("ContactFirstName", "CustomerID");

INSERT INTO "Customers" ("CustomerID", "CompanyName", "ContactFirstName", "ContactLastName", "BillingAddress", "City", "StateOrProvince", "PostalCode", "Country", "ContactTitle", "PhoneNumber", "FaxNumber", "EmailAddress", "Notes", "LevelOfExperience") VALUES
(1, 'Alpine Outfitters', 'Anna', 'Dubois', '6478 King Street', 'Spokane', 'WA', '99220', 'USA', 'Owner', '(206) 555-1286', '(206) 555-8879', 'anna.dubois@alpineoutfitters.example', NULL, 'Beginner'),
(2, 'Bayside Marine Supply', 'Henry', 'O''Connor', '9558 Main Street', 'Portland', 'OR', '97247', 'USA', 'Purchasing Manager', '(503) 555-0714', NULL, 'henry.oconnor@baysidemarinesup.example', 'Net 30 terms', 'Expert'),
(3, 'Cascade Coffee Roasters', 'Olivia', 'Zimmerman', '6861 Oak Avenue', 'San Francisco', 'CA', '94156', 'USA', 'Office Manager', '(415) 555-1586', '(415) 555-9128', 'olivia.zimmerman@cascadecoffeeroa.example', 'Ships on Tuesdays only', 'Advanced'),
(4, 'Delta Freight Lines', 'Vera', 'Garcia', '9274 Oak Avenue', 'Buffalo', 'NY', '14208', 'USA', 'President', '(212) 555-9651', '(212) 555-1113', NULL, NULL, 'Intermediate'),
(5, 'Evergreen Nursery', 'Chloé', 'Robinson', '6509 Main Street, Suite 326', 'Dallas', 'TX', '75275', 'USA', 'Buyer', '(512) 555-9220', '(512) 555-2281', 'chloe.robinson@evergreennursery.example', 'Large orders in spring', 'Beginner'),
(6, 'Fairview Dental Group', 'Frank', 'Martin', '2373 Rue Sainte-Catherine', 'Springfield', 'IL', '62754', 'USA', NULL, '(312) 555-9453', NULL, 'frank.martin@fairviewdentalgr.example', 'Tax exempt & certified', 'Expert'),
(7, 'Granite Peak Builders', 'Maria', 'Johnson', '2971 Oak Avenue', 'Worcester', 'MA', '01672', 'USA', 'Operations Manager', '(617) 555-6201', '(617) 555-1696', 'maria.johnson@granitepeakbuild.example', NULL, NULL),
(8, 'Harbor Lights Bakery', 'Tara', 'Ueda', '3384 Queen Street West', 'Kelowna', 'BC', 'V1Y 2Y0', 'Canada', 'Accounts Payable', '(250) 555-5246', '(250) 555-7728', 'tara.ueda@harborlightsbake.example', 'Pays by cheque', 'Intermediate'),
(9, 'Ironwood Furniture', 'Amelie', 'Baker', '4080 Pine Road', 'Hamilton', 'ON', 'L8P 8P4', 'Canada', 'Owner', '(905) 555-4099', '(905) 555-1441', 'amelie.baker@ironwoodfurnitur.example', 'Customer since 1998', 'Beginner'),
(10, 'Juniper Software', 'David', 'MacDonald', '5637 Queen Street West', 'Laval', 'QC', 'H7N 5W7', 'Canada', 'Purchasing Manager', '(418) 555-1299', NULL, 'david.macdonald@junipersoftware.example', NULL, 'Expert'),
(11, 'Keystone Insurance', 'Karen', 'Xu', '5614 Pine Road', 'Calgary', 'AB', 'T2P 9S2', 'Canada', 'Office Manager', '(780) 555-7009', '(780) 555-0742', NULL, 'Prefers email contact', 'Advanced'),
(12, 'Lakeshore Books', 'Rosa', 'Evans', '9153 Market Street', 'Tacoma', 'WA', '98410', 'USA', 'President', '(509) 555-5672', '(509) 555-5837', 'rosa.evans@lakeshorebooks.example', 'Net 30 terms', 'Intermediate'),
(13, 'Maple Leaf Printing', 'Yusuf', 'Patel', '9511 Queen Street West', 'Salem', 'OR', '97364', 'USA', 'Buyer', '(503) 555-1633', '(503) 555-4522', 'yusuf.patel@mapleleafprintin.example', NULL, 'Beginner'),
(14, 'Northwind Traders', 'Brian', 'D''Souza', '1074 Main Street, Suite 848', 'Sacramento', 'CA', '95890', 'USA', 'Controller', '(619) 555-5172', NULL, 'brian.dsouza@northwindtraders.example', 'Call before delivery', 'Expert'),
(15, 'O''Brien Hardware', 'Isabel', 'Hughes', '7311 2nd Avenue', 'Albany', 'NY', '12274', 'USA', 'Operations Manager', '(518) 555-6420', '(518) 555-5785', 'isabel.hughes@obrienhardware.example', 'Large orders in spring', 'Advanced'),
(16, 'Pioneer Feed & Seed', 'Paul', 'Singh', '5833 Pine Road', 'Austin', 'TX', '78760', 'USA', 'Accounts Payable', '(214) 555-2018', '(214) 555-8188', 'paul.singh@pioneerfeedseed.example', NULL, 'Intermediate'),
(17, 'Quarry Stone Works', 'William', 'Roy', '4719 Pine Road', 'Chicago', 'IL', '60628', 'USA', NULL, '(309) 555-4156', '(309) 555-6619', 'william.roy@quarrystoneworks.example', 'Ask for the < 10 kg rate', 'Beginner'),
(18, 'Redwood Analytics', 'Derek', 'Kowalski', '1330 Pine Road', 'Worcester', 'MA', '01664', 'USA', 'Purchasing Manager', '(508) 555-6680', NULL, NULL, 'Pays by cheque', 'Expert'),
(19, 'Silver Birch Spa', 'Grace', 'Vasquez', '9024 2nd Avenue', 'Kelowna', 'BC', 'V1Y 5G6', 'Canada', 'Office Manager', '(250) 555-5978', '(250) 555-6333', 'grace.vasquez@silverbirchspa.example', NULL, 'Advanced'),
(20, 'Timberline Logging', 'Nathan', 'Chen', '2488 Harbour Drive', 'Toronto', 'ON', 'M5V 3C2', 'Canada', 'President', '(905) 555-3922', '(905) 555-0297', 'nathan.chen@timberlineloggin.example', 'Referred by Northwind Traders', NULL),
(21, 'Union Square Florist', 'Umar', 'Nguyen', '77 Pine Road', 'Québec', 'QC', 'G1R 3L4', 'Canada', 'Buyer', '(418) 555-8858', '(418) 555-6149', 'umar.nguyen@unionsquareflori.example', 'Prefers email contact', 'Beginner'),
(22, 'Valley View Vineyards', 'Benoit', 'Young', '894 Queen Street West', 'Edmonton', 'AB', 'T5J 3W9', 'Canada', 'Controller', '(780) 555-6621', NULL, 'benoit.young@valleyviewvineya.example', NULL, 'Expert'),
(23, 'Westgate Pharmacy', 'Elena', 'Fischer', '1706 Queen Street West, Suite 749', 'Spokane', 'WA', '99251', 'USA', 'Operations Manager', '(509) 555-1119', '(509) 555-3222', 'elena.fischer@westgatepharmacy.example', 'Ships on Tuesdays only', 'Advanced'),
(24, 'Yellowknife Tours', 'Liam', 'Quintero', '7229 Pine Road', 'Portland', 'OR', '97227', 'USA', 'Accounts Payable', '(503) 555-5671', '(503) 555-9942', 'liam.quintero@yellowknifetours.example', 'Call before delivery', 'Intermediate'),
(25, 'Zephyr Bicycles', 'Samuel', 'Gagnon', '13 Market Street', 'San Francisco', 'CA', '94114', 'USA', 'Owner', '(415) 555-8891', '(415) 555-1762', NULL, NULL, 'Beginner'),
(26, 'Acme Tool & Die', 'Zoe', 'Ivanova', '427 Oak Avenue', 'Buffalo', 'NY', '14279', 'USA', 'Purchasing Manager', '(212) 555-6264', NULL, 'zoe.ivanova@acmetooldie.example', 'Tax exempt & certified', 'Expert'),
(27, 'Blue Heron Gallery', 'Carmen', 'Tremblay', '4142 Elm Street', 'Austin', 'TX', '78782', 'USA', 'Office Manager', '(214) 555-6066', '(214) 555-7868', 'carmen.tremblay@blueherongallery.example', 'Ask for the < 10 kg rate', 'Advanced'),
(28, 'Copperfield Law Office', 'James', 'Anderson', '8006 Queen Street West', 'Chicago', 'IL', '60615', 'USA', NULL, '(217) 555-8027', '(217) 555-5209', 'james.anderson@copperfieldlawof.example', NULL, 'Intermediate'),
(29, 'Driftwood Cafe', 'Quinn', 'Lee', '1684 Elm Street', 'Boston', 'MA', '02119', 'USA', 'Buyer', '(508) 555-7941', '(508) 555-2745', 'quinn.lee@driftwoodcafe.example', 'Customer since 1998', 'Beginner'),
(30, 'Eastside Auto Repair', 'Xiao', 'Williams', '5936 Pine Road', 'Kelowna', 'BC', 'V1Y 1J8', 'Canada', 'Controller', '(604) 555-8752', NULL, 'xiao.williams@eastsideautorepa.example', 'Referred by Northwind Traders', 'Expert'),
(31, 'Foxglove Garden Centre', 'Anna', 'Dubois', '6018 Pine Road', 'Ottawa', 'ON', 'K1P 2L8', 'Canada', 'Operations Manager', '(613) 555-3750', '(613) 555-8825', 'anna.dubois@foxglovegardence.example', NULL, 'Advanced'),
(32, 'Golden Gate Imports', 'Henry', 'O''Connor', '3207 Harbour Drive, Suite 510', 'Laval', 'QC', 'H7N 9N3', 'Canada', 'Accounts Payable', '(450) 555-3814', '(450) 555-3375', NULL, 'Net 30 terms', 'Intermediate'),
(33, 'Hilltop Veterinary Clinic', 'Olivia', 'Zimmerman', '4587 Queen Street West', 'Edmonton', 'AB', 'T5J 6A0', 'Canada', 'Owner', '(780) 555-3272', '(780) 555-5740', 'olivia.zimmerman@hilltopveterinar.example', 'Ships on Tuesdays only', NULL),
(34, 'Inland Empire Electric', 'Vera', 'Garcia', '5736 Elm Street', 'Spokane', 'WA', '99293', 'USA', 'Purchasing Manager', '(206) 555-3712', NULL, 'vera.garcia@inlandempireelec.example', NULL, 'Expert'),
(35, 'Jade Garden Restaurant', 'Chloé', 'Robinson', '7711 Harbour Drive', 'Portland', 'OR', '97230', 'USA', 'Office Manager', '(541) 555-3448', '(541) 555-8007', 'chloe.robinson@jadegardenrestau.example', 'Large orders in spring', 'Advanced'),
(36, 'Kingfisher Fly Shop', 'Frank', 'Martin', '41 Queen Street West', 'San Diego', 'CA', '92179', 'USA', 'President', '(619) 555-5736', '(619) 555-1489', 'frank.martin@kingfisherflysho.example', 'Tax exempt & certified', 'Intermediate'),
(37, 'Lighthouse Accounting', 'Maria', 'Johnson', '6375 Harbour Drive', 'Albany', 'NY', '12216', 'USA', 'Buyer', '(716) 555-3024', '(716) 555-7209', 'maria.johnson@lighthouseaccoun.example', NULL, 'Beginner'),
(38, 'Mountain Air Heating', 'Tara', 'Ueda', '1431 Lakeview Boulevard', 'Dallas', 'TX', '75243', 'USA', 'Controller', '(713) 555-6676', NULL, 'tara.ueda@mountainairheati.example', 'Pays by cheque', 'Expert'),
(39, 'Nash & Daughters Plumbing', 'Amelie', 'Baker', '2612 Pine Road', 'Peoria', 'IL', '61611', 'USA', NULL, '(312) 555-0551', '(312) 555-2576', NULL, 'Customer since 1998', 'Advanced'),
(40, 'Oakridge Music', 'David', 'MacDonald', '2404 Market Street', 'Cambridge', 'MA', '02160', 'USA', 'Accounts Payable', '(508) 555-5841', '(508) 555-2654', 'david.macdonald@oakridgemusic.example', NULL, 'Intermediate'),
(41, 'Prairie Sky Photography', 'Karen', 'Xu', '243 King Street, Suite 205', 'Kelowna', 'BC', 'V1Y 9G0', 'Canada', 'Owner', '(604) 555-7207', '(604) 555-3291', 'karen.xu@prairieskyphotog.example', 'Prefers email contact', 'Beginner'),
(42, 'Quail Run Golf Club', 'Rosa', 'Evans', '4809 Rue Sainte-Catherine', 'Toronto', 'ON', 'M5V 1L3', 'Canada', 'Purchasing Manager', '(416) 555-9708', NULL, 'rosa.evans@quailrungolfclub.example', 'Net 30 terms', 'Expert'),
(43, 'Riverside Cycle Works', 'Yusuf', 'Patel', '2157 Main Street', 'Québec', 'QC', 'G1R 5X6', 'Canada', 'Office Manager', '(450) 555-5896', '(450) 555-7606', 'yusuf.patel@riversidecyclewo.example', NULL, 'Advanced'),
(44, 'Summit Climbing Gym', 'Brian', 'D''Souza', '2497 Rue Sainte-Catherine', 'Edmonton', 'AB', 'T5J 9G8', 'Canada', 'President', '(403) 555-7311', '(403) 555-3100', 'brian.dsouza@summitclimbinggy.example', 'Call before delivery', 'Intermediate'),
(45, 'Tamarack Toys', 'Isabel', 'Hughes', '2464 Pine Road', 'Tacoma', 'WA', '98401', 'USA', 'Buyer', '(206) 555-7857', '(206) 555-2071', 'isabel.hughes@tamaracktoys.example', 'Large orders in spring', 'Beginner'),
(46, 'Upland Organic Farm', 'Paul', 'Singh', '5350 King Street', 'Salem', 'OR', '97308', 'USA', 'Controller', '(541) 555-1838', NULL, NULL, NULL, NULL),
(47, 'Vista Optical', 'William', 'Roy', '4081 Harbour Drive', 'San Diego', 'CA', '92108', 'USA', 'Operations Manager', '(916) 555-0791', '(916) 555-1701', 'william.roy@vistaoptical.example', 'Ask for the < 10 kg rate', 'Advanced'),
(48, 'Willow Creek Kennels', 'Derek', 'Kowalski', '9213 Main Street', 'Albany', 'NY', '12258', 'USA', 'Accounts Payable', '(212) 555-7362', '(212) 555-5434', 'derek.kowalski@willowcreekkenne.example', 'Pays by cheque', 'Intermediate'),
(49, 'Xavier''s Tailoring', 'Grace', 'Vasquez', '9940 Rue Sainte-Catherine', 'Dallas', 'TX', '75265', 'USA', 'Owner', '(512) 555-4641', '(512) 555-7511', 'grace.vasquez@xavierstailoring.example', NULL, 'Beginner'),
(50, 'Yukon Gold Catering', 'Nathan', 'Chen', '7842 Rue Sainte-Catherine, Suite 353', 'Peoria', 'IL', '61669', 'USA', NULL, '(309) 555-8672', NULL, 'nathan.chen@yukongoldcaterin.example', 'Referred by Northwind Traders', 'Expert'),
(51, 'Zenith Roofing', 'Umar', 'Nguyen', '3329 Queen Street West', 'Worcester', 'MA', '01672', 'USA', 'Office Manager', '(617) 555-6926', '(617) 555-2092', 'umar.nguyen@zenithroofing.example', 'Prefers email contact', 'Advanced'),
(52, 'Arbor Day Landscaping', 'Benoit', 'Young', '3952 Lakeview Boulevard', 'Victoria', 'BC', 'V8W 8N1', 'Canada', 'President', '(604) 555-3584', '(604) 555-5060', 'benoit.young@arbordaylandscap.example', NULL, 'Intermediate'),
(53, 'Bits <&> Bytes Computers', 'Elena', 'Fischer', '4156 Pine Road', 'Toronto', 'ON', 'M5V 3P2', 'Canada', 'Buyer', '(613) 555-3697', '(613) 555-1642', NULL, 'Ships on Tuesdays only', 'Beginner'),
(54, 'Cedar Hollow Candles', 'Liam', 'Quintero', '2655 Lakeview Boulevard', 'Québec', 'QC', 'G1R 8H3', 'Canada', 'Controller', '(450) 555-6716', NULL, 'liam.quintero@cedarhollowcandl.example', 'Call before delivery', 'Expert'),
(55, 'D''Angelo Family Pizzeria', 'Samuel', 'Gagnon', '5228 Oak Avenue', 'Edmonton', 'AB', 'T5J 7J5', 'Canada', 'Operations Manager', '(780) 555-0419', '(780) 555-5637', 'samuel.gagnon@dangelofamilypiz.example', NULL, 'Advanced'),
(56, 'Elm Street Pediatrics', 'Zoe', 'Ivanova', '7226 Main Street', 'Tacoma', 'WA', '98459', 'USA', 'Accounts Payable', '(509) 555-5531', '(509) 555-8577', 'zoe.ivanova@elmstreetpediatr.example', 'Tax exempt & certified', 'Intermediate'),
(57, 'Firefly Lighting', 'Carmen', 'Tremblay', '8402 Oak Avenue', 'Salem', 'OR', '97338', 'USA', 'Owner', '(503) 555-3844', '(503) 555-1816', 'carmen.tremblay@fireflylighting.example', 'Ask for the < 10 kg rate', 'Beginner'),
(58, 'Greenleaf Grocers', 'James', 'Anderson', '4465 Main Street', 'San Francisco', 'CA', '94134', 'USA', 'Purchasing Manager', '(415) 555-4530', NULL, 'james.anderson@greenleafgrocers.example', NULL, 'Expert'),
(59, 'Hudson Bay Traders', 'Quinn', 'Lee', '4247 Lakeview Boulevard, Suite 252', 'New York', 'NY', '10055', 'USA', 'Office Manager', '(518) 555-8534', '(518) 555-9448', 'quinn.lee@hudsonbaytraders.example', 'Customer since 1998', NULL),
(60, 'Iris Bridal Boutique', 'Xiao', 'Williams', '5368 Oak Avenue', 'Houston', 'TX', '77090', 'USA', 'President', '(713) 555-1042', '(713) 555-3103', NULL, 'Referred by Northwind Traders', 'Intermediate'),
(61, 'Jackpine Canoe Rentals', 'Anna', 'Dubois', '4416 Main Street', 'Springfield', 'IL', '62710', 'USA', NULL, '(309) 555-1551', '(309) 555-4368', 'anna.dubois@jackpinecanoeren.example', NULL, 'Beginner'),
(62, 'Klondike Moving', 'Henry', 'O''Connor', '3653 Oak Avenue', 'Boston', 'MA', '02178', 'USA', 'Controller', '(508) 555-2093', NULL, 'henry.oconnor@klondikemoving.example', 'Net 30 terms', 'Expert'),
(63, 'L''Étoile Bistro', 'Olivia', 'Zimmerman', '6854 2nd Avenue', 'Victoria', 'BC', 'V8W 1N8', 'Canada', 'Operations Manager', '(604) 555-0807', '(604) 555-8732', 'olivia.zimmerman@letoilebistro.example', 'Ships on Tuesdays only', 'Advanced'),
(64, 'Midtown Copy Centre', 'Vera', 'Garcia', '4300 Main Street', 'Hamilton', 'ON', 'L8P 4E2', 'Canada', 'Accounts Payable', '(416) 555-3405', '(416) 555-5211', 'vera.garcia@midtowncopycentr.example', NULL, 'Intermediate'),
(65, 'Northern Star Realty', 'Chloé', 'Robinson', '4760 Queen Street West', 'Laval', 'QC', 'H7N 5W3', 'Canada', 'Owner', '(450) 555-3014', '(450) 555-4532', 'chloe.robinson@northernstarreal.example', 'Large orders in spring', 'Beginner');

COMMIT;
